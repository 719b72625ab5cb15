// Reads an HTTP/1.1 answer as its bytes arrive: the status line and headers, bounded in size, then the
// body as its framing says (a length, chunks, or up to the connection's end). Interim 1xx answers are
// skipped. It owns no connection: the caller hands it bytes and takes its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class HttpAnswer {
public:
    enum class Event {
        NeedMore, // every byte handed so far is taken
        Head,     // the final answer's status and headers are in
        Body,     // a piece of the body (in `piece`)
        End,      // the body ended as its framing says
        HeadTooLarge,
        Malformed // error() says what was wrong
    };

    // `maxHeadBytes` bounds the status line and headers of each answer, and a chunked body's trailers.
    explicit HttpAnswer(std::size_t maxHeadBytes) : maxHead_(maxHeadBytes) {}

    void append(std::string_view bytes) { buffer_.append(bytes); }
    // The next event from the bytes handed so far; after End, HeadTooLarge or Malformed, always that.
    Event next(std::string &piece);
    // The connection ended: whether that is the end of the answer (a body without a length or chunks).
    bool endsWithTheConnection() const { return state_ == State::UntilClose; }

    int status() const { return status_; }
    // A header of the answer by its lower-case name (repeats joined by ", "); none when absent.
    std::optional<std::string> header(const std::string &name) const;
    // The body length the answer announced; none when it announced none.
    std::optional<int64_t> length() const { return announced_; }
    const std::string &error() const { return error_; }

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, End, Failed };

    Event fail(Event event, std::string why);
    Event readHead();
    // One line (without its line feed and carriage return) from the buffer; none while it is incomplete.
    std::optional<std::string> line(std::size_t maxBytes, bool &tooLong);
    Event bodyPiece(std::string &piece, int64_t most);

    std::size_t maxHead_;
    std::string buffer_;
    std::size_t at_ = 0; // bytes of buffer_ already taken
    State state_ = State::Head;
    int status_ = 0;
    std::map<std::string, std::string> headers_;
    std::optional<int64_t> announced_;
    int64_t left_ = 0;                // of the length or of the chunk
    std::size_t trailerBytes_ = 0;    // of the trailers so far
    Event failed_ = Event::Malformed; // the event a failed answer repeats
    std::string error_;
};
