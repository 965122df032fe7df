// Template parser: splits the source into literal text and tags and
// builds the flat node array with an explicit stack of open blocks; the
// expressions inside tags are compiled by expression_parser.cpp.
#include "tmpl/parser.h"

#include <cstring>
#include <string>

#include "tmpl/text_access.h"

namespace tmpl {
namespace {

// Switching on the length first leaves at most two comparisons for a word. The match is exact, so
// "If" or "endifs" gives Other.
[[gnu::always_inline]] inline TagWord statementWord(const char* p, size_t n) {
    using Word = TagWord;
    switch (n) {
    case 2:
        return isWord(p, n, "if") ? Word::If : Word::Other;
    case 3:
        return isWord(p, n, "for") ? Word::For : Word::Other;
    case 4:
        if (isWord(p, n, "else")) return Word::Else;
        return isWord(p, n, "elif") ? Word::Elif : Word::Other;
    case 5:
        return isWord(p, n, "endif") ? Word::Endif : Word::Other;
    case 6:
        return isWord(p, n, "endfor") ? Word::Endfor : Word::Other;
    default:
        return Word::Other;
    }
}

// Whether `c`, after a '{', opens a tag or a comment.
bool opensTag(char c) {
    return c == '{' || c == '%' || c == '#';
}

// The offset of the first '{' at or after i (i <= n) followed by '{', '%'
// or '#', or n when there is none.
size_t findTagOpen(const char* s, size_t i, size_t n) {
    // A '{' that opens nothing is stepped over and the search goes on: in "{x{{" the brace at 0 is
    // passed and 2 is returned. A '{' as the last byte has no second byte to test, so it counts as
    // text.
    for (;;) {
        const void* brace = std::memchr(s + i, '{', n - i);
        if (brace == nullptr) return n;
        i = static_cast<size_t>(static_cast<const char*>(brace) - s);
        if (i + 1 >= n) return n;
        if (opensTag(s[i + 1])) return i;
        ++i;
    }
}

// The offset of the first `close` followed by '}' at or after `from`
// outside string literals (a '"' opens one, which runs to the next '"' not
// escaped by a backslash), or npos.
size_t closingDelimiter(std::string_view src, size_t from, char close) {
    const char* d = src.data();
    const size_t n = src.size();
    size_t i = from;
    while (i < n) {
        // The first quote or closing byte, whichever comes first.
        const size_t c = findEitherByte(d, i, n, close, '"');
        if (c == n) break;
        if (d[c] == '"') {
            // A string literal: skip to its closing quote, stepping over each
            // backslash and the byte after it.
            i = c + 1;
            // Skipping escapes in pairs keeps \" from ending the literal. If the literal is not
            // closed, i ends at n or beyond, the outer loop stops and the result is npos, even
            // when a delimiter stands inside the quotes.
            for (;;) {
                i = findEitherByte(d, i, n, '"', '\\');
                if (i >= n || d[i] == '"') break;
                i += 2;
                if (i >= n) break;
            }
            ++i;
            continue;
        }
        // A lone closing byte is passed over: with '%' as `close`, "x % y %}" gives 6, not 2.
        if (c + 1 < n && d[c + 1] == '}') return c;
        i = c + 1;
    }
    return std::string_view::npos;
}

} // namespace

// nameIndex() past its first slot.
template <bool kTraced> uint32_t BasicParser<kTraced>::nameIndexSlow(const char* p, size_t n, size_t h) {
    auto& names = t_.program_.names;
    // Linear probing from the slot nameIndex() tried, wrapping from 63 to 0. At most 32 of the 64
    // slots are filled, so a free one is met and the loop ends.
    while (uint8_t slot = nameSlots_[h]) {
        const std::string_view cand = names[slot - 1];
        if (cand.size() == n && sameBytes(cand.data(), p, n)) return slot - 1u;
        h = (h + 1) & (kNameSlots - 1);
    }
    // Names from index 32 on have no slot, so a miss in the table does not yet prove the name new.
    for (size_t i = kTabled; i < names.size(); ++i) {
        if (names[i].size() == n && sameBytes(names[i].data(), p, n)) return static_cast<uint32_t>(i);
    }
    // h is now the free slot where the probe stopped, which is where a later lookup of this name
    // will arrive. The 32nd name gets index 31 and slot value 32; the one after it is added
    // without a slot.
    if (names.size() < kTabled) nameSlots_[h] = static_cast<uint8_t>(names.size() + 1);
    names.emplace_back(p, n);
    return static_cast<uint32_t>(names.size() - 1);
}

// Called by addText() when the last node is text and just comments stand between it and `text`.
// The two pieces are not adjacent in the source, so one view can cover both only after they are
// copied side by side into joined_.
template <bool kTraced> void BasicParser<kTraced>::joinText(std::string_view text) {
    // Join with the text before the removed comment.
    auto& nodes = t_.nodes_;
    Node& prev = nodes.back();
    std::vector<char>& j = t_.joined_;
    // Joined text never outgrows the source, so the buffer never moves.
    if (j.empty() && j.capacity() < src_.size()) j.reserve(src_.size());
    // The node's text still points into the source, so it is copied first. When joinedTail_
    // already names this node, its text ends exactly at the buffer's end and appending is enough.
    // For "ab{# #}cd" the buffer gets "ab", then "cd", and the view grows from 2 to 4 bytes.
    if (joinedTail_ != nodes.size() - 1) {
        size_t at = j.size();
        j.insert(j.end(), prev.text.begin(), prev.text.end());
        prev.text = std::string_view(j.data() + at, prev.text.size());
    }
    // Recorded before the view grows, so the size is where the new piece starts in the node: 2 in
    // that example, with source offset 7.
    if constexpr (kTraced) trace_->pieces.push_back({static_cast<uint32_t>(nodes.size() - 1), prev.text.size(), offsetOf(text.data())});
    j.insert(j.end(), text.begin(), text.end());
    prev.text = std::string_view(prev.text.data(), prev.text.size() + text.size());
    joinedTail_ = nodes.size() - 1;
}

// Alternates between literal text and one tag until the source ends. Nodes are appended in source
// order and refer to each other by index, so growing the array does not upset them. A failure ends
// the untraced run at once; the traced run records it and resumes after the tag where it can.
template <bool kTraced> ParseStatus BasicParser<kTraced>::run(size_t& errOffset) {
    // Rough sizes for a typical page, so the arrays rarely grow.
    t_.nodes_.reserve(src_.size() / 40 + 8);
    t_.program_.code.reserve(src_.size() / 40 + 8);
    t_.program_.exprs.reserve(src_.size() / 80 + 8);
    t_.program_.consts.reserve(16);
    t_.program_.names.reserve(16);
    t_.branches_.reserve(16);
    size_t pos = 0;
    bool afterComment = false;
    const char* text = src_.data();
    const size_t size = src_.size();
    while (pos < size) {
        const size_t open = findTagOpen(text, pos, size);
        if (open == size) {
            addText(std::string_view(text + pos, size - pos), afterComment);
            break;
        }
        addText(std::string_view(text + pos, open - pos), afterComment);
        char kind = src_[open + 1];
        if (kind == '#') {
            // The search starts past the opener, so the '#' of "{#}" cannot serve as the closing
            // one as well.
            size_t close = src_.find("#}", open + 2);
            if (close == std::string_view::npos) {
                if constexpr (kTraced) recordFailure(ParseStatus::UnclosedComment, open, open, false);
                return firstFailure(ParseStatus::UnclosedComment, open, errOffset);
            }
            pos = close + 2;
            // lastWasText_ is left as it was, so text on both sides of a comment, or of several in
            // a row, becomes one node. A tag clears both flags and so separates its neighbours.
            afterComment = true;
            continue;
        }
        afterComment = false;
        // The tag runs to its closing delimiter, which the lexer reads as its
        // End token.
        const char closeChar = kind == '{' ? '}' : '%';
        // The lexer gets the end of the whole text, since the tag's own end is not known until End
        // is read.
        lx_.reset(text + open + 2, text + size, closeChar);
        lastWasText_ = false;
        ParseStatus s;
        if (kind == '{') {
            uint32_t e;
            s = expression(e);
            if (s == ParseStatus::Ok) {
                Node& n = t_.nodes_.emplace_back();
                n.kind = Node::Kind::Print;
                n.expr = e;
                // One past the node itself, as a Print node has no body.
                n.end = static_cast<uint32_t>(t_.nodes_.size());
                if constexpr (kTraced) trace_->nodeAt.push_back(open);
            }
        } else {
            s = statement();
        }
        // The scan for the delimiter is made just for failed tags; a good one has already been
        // read up to its End token.
        if (s != ParseStatus::Ok) {
            // A tag that never closes is reported as such, whatever its body.
            const size_t close = closingDelimiter(src_, open + 2, closeChar);
            if (close == std::string_view::npos) {
                s = ParseStatus::UnclosedTag;
                errOffset_ = open;
            }
            if constexpr (kTraced) {
                // The lexer may have stopped anywhere in the failed tag, so parsing resumes from
                // the scanned delimiter. recordFailure() returns true only if the tag closes, so
                // `close` is a real offset here.
                if (recordFailure(s, errOffset_, open, close != std::string_view::npos)) {
                    pos = close + 2;
                    continue;
                }
            }
            return firstFailure(s, errOffset_, errOffset);
        }
        // After End the lexer stands on the closing delimiter, and 2 passes both its bytes. This
        // needs a successful expression() or statement() to have read End.
        pos = static_cast<size_t>(lx_.position() - text) + 2;
    }
    if constexpr (kTraced) {
        // Open blocks are recorded before the list is tested, so a source whose sole fault is an
        // unclosed block still fails.
        if (!blocks_.empty()) recordUnclosedBlocks();
        if (!trace_->errors.empty()) return firstFailure(ParseStatus::Ok, 0, errOffset);
    }
    if (!blocks_.empty()) {
        errOffset = src_.size();
        return ParseStatus::UnclosedBlock;
    }
    return ParseStatus::Ok;
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::firstFailure(ParseStatus s, size_t at, size_t& errOffset) {
    if constexpr (kTraced) {
        if (!trace_->errors.empty()) {
            const ParseError& first = trace_->errors[0];
            // The trace holds the place of the block's opening tag, but the untraced parser
            // returns the source size for an unclosed block. Mapping it here makes both return the
            // same offset.
            errOffset = first.status == ParseStatus::UnclosedBlock ? src_.size() : first.offset;
            return first.status;
        }
    }
    errOffset = at;
    return s;
}

template <bool kTraced> bool BasicParser<kTraced>::recordFailure(ParseStatus s, size_t offset, size_t tagAt, bool tagCloses) {
    ParseError e;
    e.status = s;
    e.offset = offset;
    e.tagAt = tagAt;
    e.statement = statementAt(tagAt);
    if (!blocks_.empty()) {
        const Block& b = blocks_.back();
        e.innermost = b.kind == BlockKind::If ? Statement::If : Statement::For;
        // nodeAt gets one entry with each node added, so a node's index finds its tag's place as
        // well.
        e.innermostAt = trace_->nodeAt[b.node];
    }
    trace_->errors.push_back(e);
    // Past nesting limits the blocks cannot be kept, so what follows would
    // only report their loss.
    return tagCloses && s != ParseStatus::TooDeep;
}

template <bool kTraced> Statement BasicParser<kTraced>::statementAt(size_t tagAt) const {
    if (src_[tagAt + 1] == '#') return Statement::None;
    if (src_[tagAt + 1] == '{') return Statement::Print;
    // A separate lexer, so lx_ keeps its position.
    TagLexer lx;
    lx.reset(src_.data() + tagAt + 2, src_.data() + src_.size(), '%');
    const Token word = lx.next();
    if (word.kind != Tok::Name) return Statement::Other;
    // Indexed by TagWord: the entries must stay in the order of that enum, and a new word needs an
    // entry here.
    static constexpr Statement kStatements[] = {Statement::Other, Statement::If,    Statement::For,   Statement::Elif,
                                                Statement::Else,  Statement::Endif, Statement::Endfor};
    return kStatements[static_cast<size_t>(statementWord(word.at, word.length))];
}

template <bool kTraced> void BasicParser<kTraced>::recordUnclosedBlocks() {
    // Goes from the outermost block to the innermost, which is also their order in the source.
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const Block& b = blocks_[i];
        ParseError e;
        e.status = ParseStatus::UnclosedBlock;
        e.offset = e.tagAt = trace_->nodeAt[b.node];
        e.statement = b.kind == BlockKind::If ? Statement::If : Statement::For;
        trace_->errors.push_back(e);
    }
}

template <bool kTraced> void BasicParser<kTraced>::recordName(NameUse::Kind kind, const char* p, size_t n) {
    NameUse u;
    u.kind = kind;
    u.offset = offsetOf(p);
    u.name.assign(p, n);
    if (kind == NameUse::Kind::Global) {
        // Innermost loop first: inside "for a" holding "for b" the list is b, a. A loop whose
        // variable was malformed contributes an empty name.
        for (size_t i = scopes_.size(); i-- > 0;)
            u.scope.emplace_back(scopes_[i].name, scopes_[i].length);
    }
    trace_->names.push_back(std::move(u));
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::statement() {
    const Token word = lx_.next();
    // An empty tag such as {% %} fails here too, reported at its closing delimiter.
    if (word.kind != Tok::Name) return fail(ParseStatus::MalformedTag, word.at);
    const Word w = statementWord(word.at, word.length);
    switch (w) {
    case Word::If:
        return openIf(word);
    case Word::For:
        return openFor(word);
    case Word::Elif:
    case Word::Else:
    case Word::Endif:
    case Word::Endfor:
        return continueBlock(word, w);
    case Word::Other:
        break;
    }
    return fail(ParseStatus::MalformedTag, word.at);
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::expectEnd() {
    // On success the lexer is left on the closing delimiter, where run() expects it; on failure
    // the offset is that of the stray token.
    const Token t = lx_.next();
    return t.kind == Tok::End ? ParseStatus::Ok : fail(ParseStatus::MalformedTag, t.at);
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::openIf(const Token& word) {
    // BoundedStack does not check its size, so this test is what keeps the pushes to blocks_ in
    // range. scopes_ is covered too, since each scope belongs to an open For block.
    if (static_cast<int>(blocks_.size()) >= kMaxNesting) return fail(ParseStatus::TooDeep, word.at);
    Node n;
    uint32_t cond = kNoExpr;
    // Traced, a block whose tag fails still opens, so its end tag matches.
    ParseStatus s = expression(cond);
    if (s != ParseStatus::Ok && !kTraced) return s;
    n.kind = Node::Kind::If;
    n.count = 1;
    const uint32_t here = static_cast<uint32_t>(t_.nodes_.size());
    // firstArm marks where this block's branches begin in arms_, above those of the ifs around it.
    blocks_.push_back({BlockKind::If, here, false, static_cast<uint32_t>(arms_.size())});
    // The first branch starts at the node after the If. Its end stays 0 until the next elif, else
    // or endif of this block sets it.
    arms_.push_back({cond, here + 1, 0});
    t_.nodes_.push_back(n);
    if constexpr (kTraced) {
        trace_->nodeAt.push_back(tagStart(word.at));
        trace_->armAt.emplace_back(here, tagStart(word.at));
    }
    return s;
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::openFor(const Token& word) {
    if (static_cast<int>(blocks_.size()) >= kMaxNesting) return fail(ParseStatus::TooDeep, word.at);
    Node n;
    const Token var = lx_.next();
    // A keyword as variable could not be told from an operator in an expression, and "loop" is
    // refused as well.
    const bool goodVar = var.kind == Tok::Name && !isKeyword(var.at, var.length) && !isWord(var.at, var.length, "loop");
    ParseStatus s = ParseStatus::Ok;
    if (!goodVar) {
        s = fail(ParseStatus::MalformedTag, var.at);
    } else {
        const Token in = lx_.next();
        // The list expression is evaluated outside the loop's own scope.
        s = in.kind != Tok::Name || !isWord(in.at, in.length, "in") ? fail(ParseStatus::MalformedTag, in.at) : expression(n.expr);
    }
    // Traced, a block whose tag fails still opens, so its end tag matches.
    if (s != ParseStatus::Ok && !kTraced) return s;
    n.kind = Node::Kind::For;
    // Taken before the push, so it counts the loops already in scope: 0 for an outermost loop, 1
    // for one in its body. A loop in an else body does not count the loop that else belongs to.
    n.count = static_cast<uint32_t>(scopes_.size());
    blocks_.push_back({BlockKind::For, static_cast<uint32_t>(t_.nodes_.size()), false, 0});
    // A bad variable still pushes a scope, with an empty name, so the pop at else or endfor has
    // its match.
    scopes_.push_back(goodVar ? Scope{var.at, var.length} : Scope{src_.data(), 0});
    t_.nodes_.push_back(n);
    if constexpr (kTraced) trace_->nodeAt.push_back(tagStart(word.at));
    return s;
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::continueBlock(const Token& word, Word w) {
    if (blocks_.empty()) return fail(ParseStatus::UnexpectedTag, word.at);
    // continueIf() is not given the word, so the tag's place reaches it through tagAt_.
    if constexpr (kTraced) tagAt_ = tagStart(word.at);
    Block& b = blocks_.back();
    if (b.kind == BlockKind::If) {
        // After else, an if accepts nothing but endif; endfor cannot close an if at any point.
        if (w == Word::Endfor || (b.inElse && w != Word::Endif)) return fail(ParseStatus::UnexpectedTag, word.at);
        return continueIf(b, w);
    }
    if (w == Word::Elif || w == Word::Endif || (b.inElse && w == Word::Else)) {
        return fail(ParseStatus::UnexpectedTag, word.at);
    }
    // Traced, a tag with words after it still continues its block.
    ParseStatus s = expectEnd();
    if (s != ParseStatus::Ok && !kTraced) return s;
    const uint32_t here = static_cast<uint32_t>(t_.nodes_.size());
    Node& n = t_.nodes_[b.node];
    if (w == Word::Else) {
        // `first` is where the loop body ends and the else body begins. With the For at node 0, a
        // body of nodes 1 and 2 and an else body of node 3, first is 3 and end is 4.
        n.first = here;
        b.inElse = true;
        scopes_.pop_back(); // the loop and its variable are not visible in the else body
        return s;
    }
    // Without an else, first equals end, and the scope is still there to pop; with one, both were
    // dealt with at the else.
    if (!b.inElse) {
        n.first = here;
        scopes_.pop_back();
    }
    n.end = here;
    if constexpr (kTraced) trace_->endAt.emplace_back(b.node, tagAt_);
    // b refers to the top entry, so the pop comes after its last use.
    blocks_.pop_back();
    return s;
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::continueIf(Block& b, Word w) {
    const uint32_t here = static_cast<uint32_t>(t_.nodes_.size());
    // The last entry of arms_ belongs to this block, because each inner if removed its own at its
    // endif.
    arms_.back().end = here;
    // Traced, a tag that fails still continues or closes its block.
    if (w == Word::Endif) {
        ParseStatus s = expectEnd();
        if (s != ParseStatus::Ok && !kTraced) return s;
        if constexpr (kTraced) trace_->endAt.emplace_back(b.node, tagAt_);
        Node& n = t_.nodes_[b.node];
        n.end = here;
        n.first = static_cast<uint32_t>(t_.branches_.size());
        n.count = static_cast<uint32_t>(arms_.size() - b.firstArm);
        // Moving the branches out at endif keeps those of one if contiguous in branches_, even
        // with other ifs nested inside it; first and count then name the run. An if with an elif
        // and an else stores 3.
        t_.branches_.insert(t_.branches_.end(), arms_.data() + b.firstArm, arms_.data() + arms_.size());
        arms_.resize(b.firstArm);
        blocks_.pop_back();
        return s;
    }
    uint32_t cond = kNoExpr;
    // An else takes no condition, so its branch keeps kNoExpr.
    ParseStatus s = w == Word::Elif ? expression(cond) : expectEnd();
    if (s != ParseStatus::Ok && !kTraced) return s;
    if (w == Word::Else) b.inElse = true;
    // An elif or else adds no node, so the new branch starts at `here`, exactly where the previous
    // one ended. With the If at node 0 and one text node after it, the first branch covers 1 up to
    // 2 and the next starts at 2.
    arms_.push_back({cond, here, 0});
    if constexpr (kTraced) trace_->armAt.emplace_back(b.node, tagAt_);
    return s;
}

size_t ParseTrace::sourceOffset(uint32_t node, size_t inNode) const {
    // An unknown node starts from 0. For others this is right up to the first join; past that the
    // pieces correct it.
    size_t at = node < nodeAt.size() ? nodeAt[node] + inNode : 0;
    for (const TextPiece& p : pieces) {
        // Pieces of a node were recorded with growing inNode, so the last match is the piece
        // holding the byte. In "ab{# #}cd", byte 3 matches the piece at 2 with source 7 and gives
        // 8, the 'd'.
        if (p.node == node && p.inNode <= inNode) at = p.source + (inNode - p.inNode);
    }
    return at;
}

// An explicit instantiation covers the members defined before it, so these two lines must stay
// below the definitions.
template class BasicParser<false>;
template class BasicParser<true>;

// Text nodes in `out` that were not joined are views into `source`, so its bytes must outlive
// them. A non-null errorOffset is written on success too, with 0.
ParseStatus parse(std::string_view source, Template& out, size_t* errorOffset, ParseTrace* trace) {
    size_t off = 0;
    ParseStatus s;
    if (trace) {
        BasicParser<true> p(source, out, trace);
        s = p.run(off);
    } else {
        BasicParser<false> p(source, out, nullptr);
        s = p.run(off);
    }
    if (errorOffset) *errorOffset = off;
    return s;
}

} // namespace tmpl
