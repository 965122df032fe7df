// File: value.h
//
// The data a template sees. A Value is a string, an integer, a boolean, a
// list, an absent list or a record. A Value never owns anything: it is a
// small trivially copyable handle, so evaluation copies it freely. Strings
// are borrowed from the caller's data (which must outlive the render), from
// the template's constants, or from the evaluator's scratch strings, which
// live until the next expression is evaluated. Lists and records are
// borrowed through two small interfaces, so the caller's own types are
// adapted without copying:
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
#include <forward_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tmpl {

class Value;

// A string handed to a ConstPool, which keeps it for the pool's lifetime.
struct OwnedString {
    std::string text;
};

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

    // A record may also keep its fields as a table: tableValues()[i] is then
    // exactly what field(tableNames()[i]) gives, for i < tableSize(). Readers
    // that ask many records of one kind for the same field find its place
    // once and read it by index after. Null and 0 when there is no table.
    const std::string_view* tableNames() const { return tableNames_; }
    const Value* tableValues() const { return tableValues_; }
    size_t tableSize() const { return tableSize_; }

  protected:
    // `names` and `values` (as many of each) must outlive the record, and
    // must agree with field() for as long as it is read.
    void setTable(std::span<const std::string_view> names, const Value* values) {
        tableNames_ = names.data();
        tableValues_ = values;
        tableSize_ = names.size();
    }

  private:
    const std::string_view* tableNames_ = nullptr;
    const Value* tableValues_ = nullptr;
    size_t tableSize_ = 0;
};

class Value {
  public:
    enum class Kind : uint8_t { String, Integer, Boolean, List, AbsentList, Record };

    Value() = default; // the empty string
    static Value string(std::string_view borrowed) {
        Value v;
        v.str_ = borrowed;
        return v;
    }
    // A string for a ConstPool to keep (see ConstPool::push_back).
    static OwnedString ownedString(std::string s) { return OwnedString{std::move(s)}; }
    static Value integer(int64_t n) {
        Value v;
        v.kind_ = Kind::Integer;
        v.int_ = n;
        return v;
    }
    static Value boolean(bool b) {
        Value v;
        v.kind_ = Kind::Boolean;
        v.int_ = b ? 1 : 0;
        return v;
    }
    static Value list(const List* l) { // l must not be null
        Value v;
        v.kind_ = Kind::List;
        v.list_ = l;
        return v;
    }
    static Value absentList() {
        Value v;
        v.kind_ = Kind::AbsentList;
        return v;
    }
    static Value record(const Record* r) { // r must not be null
        Value v;
        v.kind_ = Kind::Record;
        v.record_ = r;
        return v;
    }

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
    std::string_view str_; // String: the text (always borrowed)
};

static_assert(std::is_trivially_copyable_v<Value>);

inline bool Value::truthy() const {
    switch (kind_) {
    case Kind::String:
        return !str_.empty();
    case Kind::Integer:
    case Kind::Boolean:
        return int_ != 0;
    case Kind::List:
        return list_->size() != 0;
    case Kind::AbsentList:
        return false;
    case Kind::Record:
        return true;
    }
    return false;
}

// Values that live as long as a parsed template: its literals. Strings the
// parser decoded are kept here, at addresses that never change.
class ConstPool {
  public:
    ConstPool() = default;
    ConstPool(ConstPool&&) = default;
    ConstPool& operator=(ConstPool&&) = default;
    // Copies would hold views into the original's strings.
    ConstPool(const ConstPool&) = delete;
    ConstPool& operator=(const ConstPool&) = delete;

    void reserve(size_t n) { values_.reserve(n); }
    void push_back(const Value& v) { values_.push_back(v); }
    void push_back(OwnedString s) {
        strings_.push_front(std::move(s.text));
        values_.push_back(Value::string(strings_.front()));
    }
    size_t size() const { return values_.size(); }
    const Value& operator[](size_t i) const { return values_[i]; }

  private:
    std::vector<Value> values_;
    std::forward_list<std::string> strings_; // a node never moves; nothing allocated while empty
};

// Strings made while evaluating one expression (by filters). reset() makes
// every string handed out reusable, so their buffers serve the next
// expression without new allocations.
class StringArena {
  public:
    // An empty string that stays valid until reset().
    std::string& next() {
        if (used_ == items_.size()) items_.push_back(std::make_unique<std::string>());
        std::string& s = *items_[used_++];
        s.clear();
        return s;
    }
    void reset() { used_ = 0; }

  private:
    // Each string on its own, so growing the list never moves one handed out.
    std::vector<std::unique_ptr<std::string>> items_;
    size_t used_ = 0;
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

// A List over string views into text the caller keeps alive.
class StringViewList : public List {
  public:
    StringViewList() = default;
    explicit StringViewList(std::span<const std::string_view> items) : items_(items) {}
    size_t size() const override { return items_.size(); }
    Value at(size_t i) const override { return Value::string(items_[i]); }

  private:
    std::span<const std::string_view> items_;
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
