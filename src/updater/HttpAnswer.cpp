/*
 * Reads an HTTP/1 answer step by step from a buffer that may hold just part of it. Calls to next
 * drive a state machine: readHead parses the head and picks how the body is framed, then the body
 * comes out in pieces until End. NeedMore means the bytes so far do not complete a step, and the
 * same state resumes on the next call. The position at_ marks what has been consumed, and a
 * failure is final.
 */
#include "updater/HttpAnswer.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// A chunk-size line holds a few hex digits and maybe extensions: this is far beyond any real one.
constexpr std::size_t kMaxChunkLine = 4096;

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 0x7F may have.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The whole text must be the number: "12x", " 12" and an empty text give none, and so does a value
// too large for 64 bits.
std::optional<int64_t> number(std::string_view text, int base) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

// The event is remembered, so later calls to next return it again and no further input is parsed.
HttpAnswer::Event HttpAnswer::fail(Event event, std::string why) {
    state_ = State::Failed;
    failed_ = event;
    error_ = std::move(why);
    return event;
}

// Takes one line without its line end. The bound also applies to a line that has not ended yet, so
// input without a line end cannot grow the buffer unnoticed.
std::optional<std::string> HttpAnswer::line(std::size_t maxBytes, bool &tooLong) {
    std::size_t end = buffer_.find('\n', at_);
    if (end == std::string::npos) {
        tooLong = buffer_.size() - at_ > maxBytes;
        return std::nullopt;
    }
    tooLong = end - at_ > maxBytes;
    std::string text = buffer_.substr(at_, end - at_);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    at_ = end + 1;
    return text;
}

// readHead stores names in lower case, so `name` must be given in lower case to be found.
std::optional<std::string> HttpAnswer::header(const std::string &name) const {
    auto found = headers_.find(name);
    if (found == headers_.end())
        return std::nullopt;
    return found->second;
}

HttpAnswer::Event HttpAnswer::readHead() {
    // The whole head must be in the buffer, within the bound, before any of it is read.
    std::size_t end = buffer_.find("\n\r\n", at_);
    std::size_t bare = buffer_.find("\n\n", at_);
    // Accepts a blank line with or without "\r" and takes whichever comes first; npos is the
    // largest value, so min drops a form that was not found. "HTTP/1.1 200 OK\r\n\r\n" has
    // "\n\r\n" at 16, so the head ends at 19.
    end = std::min(end == std::string::npos ? end : end + 3, bare == std::string::npos ? bare : bare + 2);
    if (end == std::string::npos ? buffer_.size() - at_ > maxHead_ : end - at_ > maxHead_)
        return fail(Event::HeadTooLarge, "head too large");
    if (end == std::string::npos)
        return Event::NeedMore;
    std::string_view head(buffer_.data() + at_, end - at_);
    at_ = end;
    headers_.clear();
    announced_.reset();
    bool first = true;
    while (!head.empty()) {
        std::size_t stop = head.find('\n');
        std::string_view text = head.substr(0, stop);
        head.remove_prefix(stop == std::string_view::npos ? head.size() : stop + 1);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (first) {
            first = false;
            // "HTTP/1.1 200 OK"
            if (text.substr(0, 7) != "HTTP/1." || text.size() < 12 || text[8] != ' ')
                return fail(Event::Malformed, "no HTTP/1 status line");
            auto code = number(text.substr(9, 3), 10);
            if (!code || *code < 100 || *code > 599 || (text.size() > 12 && text[12] != ' '))
                return fail(Event::Malformed, "no HTTP/1 status line");
            status_ = int(*code);
            continue;
        }
        if (text.empty())
            break;
        std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return fail(Event::Malformed, "a header line without a name");
        std::string name = lower(text.substr(0, colon));
        std::string value(trimmed(text.substr(colon + 1)));
        // A repeated header is joined to the first with ", ". Content-Length is the exception:
        // equal repeats collapse into one, and differing ones fail because the body's end would be
        // ambiguous.
        auto [it, added] = headers_.emplace(name, value);
        if (!added) {
            if (name == "content-length" && it->second != value)
                return fail(Event::Malformed, "two different lengths");
            if (name != "content-length")
                it->second += ", " + value;
        }
    }
    if (status_ == 101)
        return fail(Event::Malformed, "a protocol switch that was not asked for");
    // at_ is already past the interim head. If the final head has not arrived yet, NeedMore is
    // returned with the state unchanged, so the next call continues there.
    if (status_ < 200)
        return readHead(); // an interim answer: the final one follows
    std::string coding = lower(header("transfer-encoding").value_or(""));
    // Chunked framing takes precedence over a Content-Length, and announced_ then stays empty.
    if (!coding.empty()) {
        if (coding.size() < 7 || coding.compare(coding.size() - 7, 7, "chunked") != 0)
            return fail(Event::Malformed, "a transfer coding other than chunked");
        state_ = State::ChunkSize;
    } else if (auto length = header("content-length")) {
        announced_ = number(*length, 10);
        if (!announced_)
            return fail(Event::Malformed, "a length that is not a number");
        left_ = *announced_;
        state_ = State::Length;
    } else {
        state_ = State::UntilClose;
    }
    // These two statuses never have a body, whatever their headers say. A 304 with a
    // Content-Length of 1234 would otherwise wait for bytes that do not come.
    if (status_ == 204 || status_ == 304) {
        announced_ = 0;
        left_ = 0;
        state_ = State::Length;
    }
    return Event::Head;
}

// Hands out what is buffered, up to `most`; a negative `most` means no limit. With 10 bytes
// buffered and 4 left, it takes 4 and leaves 6 for the next state.
HttpAnswer::Event HttpAnswer::bodyPiece(std::string &piece, int64_t most) {
    std::size_t have = buffer_.size() - at_;
    if (have == 0)
        return Event::NeedMore;
    std::size_t take = most < 0 ? have : std::min<std::size_t>(have, std::size_t(most));
    piece.assign(buffer_, at_, take);
    at_ += take;
    if (state_ != State::UntilClose)
        left_ -= int64_t(take);
    return Event::Body;
}

// A chunked body cycles through ChunkSize, ChunkData and ChunkEnd until a size of 0 leads to
// Trailers. For "4\r\nWiki\r\n0\r\n\r\n" the first call returns Body with "Wiki" and the second
// returns End.
HttpAnswer::Event HttpAnswer::next(std::string &piece) {
    // Bytes taken are dropped now and then, so the buffer holds little more than what is not yet read.
    if (at_ > 0 && (at_ == buffer_.size() || at_ > 64 * 1024)) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    bool tooLong = false;
    switch (state_) {
    case State::Head:
        return readHead();
    case State::Length:
        if (left_ == 0) {
            state_ = State::End;
            return Event::End;
        }
        return bodyPiece(piece, left_);
    case State::UntilClose:
        // This state never leads to End, as nothing in the bytes marks it; the caller has to
        // notice the close.
        return bodyPiece(piece, -1);
    case State::ChunkSize: {
        auto text = line(kMaxChunkLine, tooLong);
        if (tooLong)
            return fail(Event::Malformed, "a chunk size line too long");
        if (!text)
            return Event::NeedMore;
        // Extensions after ";" are dropped, so "1a;x=y" means 26 bytes. Fifteen hex digits stay
        // below 2^60 and so fit into int64_t.
        std::string_view size = trimmed(std::string_view(*text).substr(0, text->find(';')));
        auto bytes = size.size() <= 15 ? number(size, 16) : std::nullopt;
        if (!bytes)
            return fail(Event::Malformed, "a chunk size that is not a number");
        left_ = *bytes;
        state_ = left_ == 0 ? State::Trailers : State::ChunkData;
        return next(piece);
    }
    case State::ChunkData:
        if (left_ == 0) {
            state_ = State::ChunkEnd;
            return next(piece);
        }
        return bodyPiece(piece, left_);
    case State::ChunkEnd: {
        // Two bytes are enough for the line end that must follow a chunk's data; anything else
        // means the size and the data disagree.
        auto text = line(2, tooLong);
        if (tooLong || (text && !text->empty()))
            return fail(Event::Malformed, "a chunk not ended by a line end");
        if (!text)
            return Event::NeedMore;
        state_ = State::ChunkSize;
        return next(piece);
    }
    case State::Trailers: {
        std::size_t before = at_;
        auto text = line(maxHead_, tooLong);
        // Counts complete lines only, so a partial line is not counted again when it is resumed.
        // The bound is on all trailers together; their contents are dropped and never reach
        // headers_.
        trailerBytes_ += text ? at_ - before : 0;
        if (tooLong || trailerBytes_ > maxHead_)
            return fail(Event::HeadTooLarge, "trailers too large");
        if (!text)
            return Event::NeedMore;
        if (text->empty()) {
            state_ = State::End;
            return Event::End;
        }
        return next(piece);
    }
    // Repeated calls keep returning End, and bytes after the answer are not parsed.
    case State::End:
        return Event::End;
    case State::Failed:
        break;
    }
    return failed_;
}
