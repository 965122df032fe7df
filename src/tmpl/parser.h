// File: parser.h
//
// The template parser's state, shared by its two halves: parser.cpp splits
// the source into literal text and tags and builds the flat node array with
// an explicit stack of open blocks; expression_parser.cpp compiles the
// expressions. Each is compiled twice: plain, for the service, and traced,
// for the template checker, which keeps every failure and each node's place
// in the source (trace.h). Private to the template engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "tmpl/lexer.h"
#include "tmpl/small_stack.h"
#include "tmpl/template.h"
#include "tmpl/trace.h"

namespace tmpl {

// Expression nesting (parentheses, `not`, filter arguments) allowed.
inline constexpr int kMaxExprDepth = 64;

// The bytes at `p` as an integer, whatever their alignment.
inline uint16_t load16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether a[0, n) and b[0, n) hold the same bytes: names are a few bytes
// long, so they are compared a word at a time without a library call (the
// last word overlapping the one before it).
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (load64(a + i) != load64(b + i)) return false;
        }
        return load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    if (n >= 2) return load16(a) == load16(b) && a[n - 1] == b[n - 1];
    return n == 0 || a[0] == b[0];
}

// Whether the n bytes at p are the word `w`.
template <size_t N> inline bool isWord(const char* p, size_t n, const char (&w)[N]) {
    return n == N - 1 && sameBytes(p, w, N - 1);
}

// The operator words, which no name may take.
inline bool isKeyword(const char* p, size_t n) {
    if (n == 2) return isWord(p, n, "or") || isWord(p, n, "in");
    if (n == 3) return isWord(p, n, "not") || isWord(p, n, "and");
    return false;
}


// A loop variable in scope. Plain fields, so a stack of them starts
// without writing its slots.
struct Scope {
    const char* name;
    size_t length;
};

// A stack of at most N entries held in place: the open blocks and loop
// scopes, which never outnumber kMaxNesting, cost no allocation.
template <typename T, size_t N> class BoundedStack {
  public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    // The caller keeps size() < N.
    void push_back(const T& v) { items_[size_++] = v; }
    void pop_back() { --size_; }
    T& back() { return items_[size_ - 1]; }
    const T& operator[](size_t i) const { return items_[i]; }

  private:
    T items_[N];
    size_t size_ = 0;
};


// The word that opens a statement tag.
enum class TagWord : uint8_t { Other, If, For, Elif, Else, Endif, Endfor };

// The parser; traced (kTraced), it also fills a ParseTrace and goes on past
// failures. The untraced parser, the service's, carries none of that work.
template <bool kTraced> class BasicParser {
  public:
    using Word = TagWord;

    // `trace` receives every failure and the nodes' places (trace.h); null when untraced.
    BasicParser(std::string_view src, Template& t, ParseTrace* trace) : src_(src), t_(t), trace_(trace) {}

    ParseStatus run(size_t& errOffset);

  private:
    enum class BlockKind : uint8_t { If, For };
    struct Block {
        BlockKind kind;
        uint32_t node;
        bool inElse;
        uint32_t firstArm; // If: where its branches start in arms_
    };

    ParseStatus fail(ParseStatus s, const char* at) {
        errOffset_ = static_cast<size_t>(at - src_.data());
        return s;
    }

    // Adds literal text (none when empty), joined to the text node before
    // when only a comment stands between them.
    void addText(std::string_view text, bool afterComment) {
        if (text.empty()) return;
        if (afterComment && lastWasText_) {
            joinText(text);
            return;
        }
        auto& nodes = t_.nodes_;
        Node& n = nodes.emplace_back();
        n.kind = Node::Kind::Text;
        n.text = text;
        n.end = static_cast<uint32_t>(nodes.size());
        lastWasText_ = true;
        if constexpr (kTraced) trace_->nodeAt.push_back(offsetOf(text.data()));
    }
    void joinText(std::string_view text);
    size_t offsetOf(const char* p) const { return static_cast<size_t>(p - src_.data()); }
    // The "{" of the {% %} tag whose first word starts at `word`.
    size_t tagStart(const char* word) const { return src_.rfind("{%", offsetOf(word)); }
    // Trace only: the statement of the tag at `tagAt`, read again by the lexer.
    Statement statementAt(size_t tagAt) const;
    // The status to return, and its offset in `errOffset`: the first
    // failure traced, else `s` at `at`.
    ParseStatus firstFailure(ParseStatus s, size_t at, size_t& errOffset);
    // Trace only: records failure `s` of the tag at `tagAt`; whether parsing
    // can go on after that tag.
    bool recordFailure(ParseStatus s, size_t offset, size_t tagAt, bool tagCloses);
    // Trace only: the blocks still open at the end.
    void recordUnclosedBlocks();
    // Trace only: a name the parser leaves to the render to resolve.
    void recordName(NameUse::Kind kind, const char* p, size_t n);
    // A {% %} tag whose body the lexer is at.
    ParseStatus statement();
    [[gnu::noinline]] ParseStatus openIf(const Token& word);
    [[gnu::noinline]] ParseStatus openFor(const Token& word);
    // elif, else, endif or endfor: checked against the innermost open block.
    ParseStatus continueBlock(const Token& word, Word w);
    ParseStatus continueIf(Block& b, Word w);
    // The tag's closing delimiter must come next.
    ParseStatus expectEnd();
    // Parses a whole expression that must fill the rest of the tag.
    ParseStatus expression(uint32_t& exprIndex);
    ParseStatus parseExpr(int minPrec, int depth);
    ParseStatus parseOperators(int minPrec, int depth);
    ParseStatus parsePrimary(int depth);
    ParseStatus parsePostfix(int depth);
    ParseStatus literal();
    ParseStatus literalString(const Token& t);
    void advance() { lx_.next(tok_); }
    void emit(Op op, uint32_t a = 0, uint8_t b = 0) { t_.program_.code.push_back(Instr{op, b, a}); }
    // The index of name p[0, n) among the program's names, added when new.
    uint32_t nameIndex(const char* p, size_t n) {
        // The common cases here: a name met before at its first slot, and
        // a new one whose first slot is free.
        auto& names = t_.program_.names;
        const size_t h = nameHash(p, n);
        const uint8_t slot = nameSlots_[h];
        if (slot != 0) {
            const std::string_view cand = names[slot - 1];
            if (cand.size() == n && sameBytes(cand.data(), p, n)) return slot - 1u;
        } else if (names.size() < kTabled) {
            nameSlots_[h] = static_cast<uint8_t>(names.size() + 1);
            names.emplace_back(p, n);
            return static_cast<uint32_t>(names.size() - 1);
        }
        return nameIndexSlow(p, n, h);
    }
    uint32_t nameIndexSlow(const char* p, size_t n, size_t h);

    // The program's names: the first kTabled of them are also found through
    // a small open-addressed table, the rest by comparison.
    static constexpr size_t kNameSlots = 64;
    static constexpr size_t kTabled = 32;
    static size_t nameHash(const char* p, size_t n) {
        return (n * 7 + static_cast<unsigned char>(p[0]) * 3 + static_cast<unsigned char>(p[n - 1])) & (kNameSlots - 1);
    }

    std::string_view src_;
    Template& t_;
    ParseTrace* trace_;
    size_t tagAt_ = 0; // trace only: the "{" of the elif, else, endif or endfor tag being read
    BoundedStack<Block, kMaxNesting> blocks_;
    SmallStack<Branch, 16> arms_; // branches of the open ifs, innermost last; stored together at endif
    BoundedStack<Scope, kMaxNesting> scopes_; // loop variables in scope, outermost first
    bool lastWasText_ = false;
    size_t joinedTail_ = SIZE_MAX; // the node whose text ends the joined buffer
    size_t errOffset_ = 0;
    TagLexer lx_;
    Token tok_;
    uint8_t nameSlots_[kNameSlots] = {}; // 1 + index into the names, 0 when free; at most kTabled used
};

} // namespace tmpl
