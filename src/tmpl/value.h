// File: value.h
//
// The data a template sees. A Value is a string, an integer, a boolean, a
// list, an absent list or a record. Strings from the caller's data are
// borrowed (the data must outlive the render); strings made by filters are
// owned by the Value. Lists and records are borrowed through two small
// interfaces, so the caller's own types are adapted without copying:
//
//   class ArtistRecord : public tmpl::Record { ... };
//   tmpl::Value v = tmpl::Value::record(&artistRecord);
//
// Printing rules (printValue): a string as it is, an integer in decimal, a
// boolean as "true" or "false", a list as its printed elements joined by
// ", ", an absent list as nothing; a record cannot be printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tmpl {

class Value;

// A list of values, read by index. Implementations must be cheap to index.
class List {
  public:
    virtual ~List() = default;
    virtual size_t size() const = 0;
    // Element `i`, for i < size().
    virtual Value at(size_t i) const = 0;
};

// A record with named fields.
class Record {
  public:
    virtual ~Record() = default;
    // Sets `out` to the field called `name` and returns true; returns false
    // (leaving `out` alone) when the record has no such field.
    virtual bool field(std::string_view name, Value& out) const = 0;
    // The field names in their order, for the record's JSON form.
    virtual std::span<const std::string_view> fieldNames() const = 0;
};

class Value {
  public:
    enum class Kind : uint8_t { String, Integer, Boolean, List, AbsentList, Record };

    Value() = default; // the empty string
    static Value string(std::string_view borrowed);
    static Value ownedString(std::string s);
    static Value integer(int64_t n);
    static Value boolean(bool b);
    static Value list(const List* l); // l must not be null
    static Value absentList();
    static Value record(const Record* r); // r must not be null

    Kind kind() const { return kind_; }
    bool isString() const { return kind_ == Kind::String; }
    // The text of a string value ("" for other kinds).
    std::string_view str() const { return kind_ == Kind::String ? str_ : std::string_view(); }
    int64_t integerValue() const { return kind_ == Kind::Integer || kind_ == Kind::Boolean ? int_ : 0; }
    bool booleanValue() const { return integerValue() != 0; }
    const List* listValue() const { return kind_ == Kind::List ? list_ : nullptr; }
    const Record* recordValue() const { return kind_ == Kind::Record ? record_ : nullptr; }
    // Elements of a list; 0 for an absent list and for every other kind.
    size_t listSize() const { return kind_ == Kind::List ? list_->size() : 0; }

    // False for false, 0, "", an empty list and an absent list; true otherwise.
    bool truthy() const;

  private:
    Kind kind_ = Kind::String;
    union {
        int64_t int_ = 0;
        const List* list_;
        const Record* record_;
    };
    std::string_view str_;                     // String: the text (borrowed, or in owned_)
    std::shared_ptr<const std::string> owned_; // String made by a filter
};

// A List over strings the caller keeps alive.
class StringList : public List {
  public:
    StringList() = default;
    explicit StringList(std::span<const std::string> items) : items_(items) {}
    size_t size() const override { return items_.size(); }
    Value at(size_t i) const override { return Value::string(items_[i]); }

  private:
    std::span<const std::string> items_;
};

// A List over records of type R (derived from Record) the caller keeps alive.
template <class R> class RecordSpanList : public List {
  public:
    explicit RecordSpanList(std::span<const R> items) : items_(items) {}
    size_t size() const override { return items_.size(); }
    Value at(size_t i) const override { return Value::record(&items_[i]); }

  private:
    std::span<const R> items_;
};

// Appends the printed form of `v` to `out`. Returns false, with `out`
// possibly extended, when `v` is a record or a list holding a list or a
// record.
bool printValue(const Value& v, std::string& out);

} // namespace tmpl
