// File: connection_set.h
//
// The open connections of one event loop, so that a clean stop can reach
// them: a connection waiting for its next request to begin is woken and
// closes at once; one in the middle of a request finishes it and closes
// after its response. A set and its members are used only on their loop's
// thread, so nothing here takes a lock.
#pragma once

#include "http/conn_io.h"

namespace http {

class ConnectionSet {
  public:
    // One connection's place in the set, for the life of its coroutine.
    class Member {
      public:
        Member(ConnectionSet& set, ConnIO& io);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

        // Marks the wait for the first bytes of a request. A stop that finds
        // the connection idle makes its pending read fail.
        void setIdle(bool idle) { idle_ = idle; }
        // True once the stop has begun.
        bool stopping() const { return set_.stopping_; }

      private:
        friend class ConnectionSet;
        ConnectionSet& set_;
        ConnIO& io_;
        bool idle_ = false;
        Member* prev_ = nullptr;
        Member* next_ = nullptr;
    };

    ConnectionSet() = default;
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    // Begins the stop: from now on stopping() is true for every member, and
    // the reads of the idle ones fail. Later calls do nothing.
    void stop();
    // True once stop() was called. The reference stays valid for the life
    // of the set, for a writer that decides keep-alive after the stop began.
    const bool& stopping() const { return stopping_; }

  private:
    Member* head_ = nullptr;
    bool stopping_ = false;
};

}  // namespace http
