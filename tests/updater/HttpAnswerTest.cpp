// Reading an HTTP/1.1 answer as it arrives: the head within its bound, interim answers skipped, the body
// by its framing, and what is refused. Each answer is handed over whole and again one byte at a time.
#include "updater/HttpAnswer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Small enough for a short test text to exceed, yet larger than any complete head used below.
constexpr std::size_t kMaxHead = 256;

// What one answer came to. Head and Body events are not kept in last, so it holds the final
// NeedMore or the event that ended the reading.
struct Read {
    HttpAnswer::Event last = HttpAnswer::Event::NeedMore;
    int status = 0;
    std::string body;
    // Filled in only when the bytes run out without an ending event; otherwise it stays false.
    bool endsWithTheConnection = false;
};

Read readAll(const std::string &bytes, std::size_t step) {
    HttpAnswer answer(kMaxHead);
    Read read;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        // substr stops at the end of the text, so the last piece may be shorter than step.
        answer.append(std::string_view(bytes).substr(at, step));
        // One append can hold several events, so next is called until it asks for more. Appending
        // earlier would leave events unread.
        for (std::string piece;;) {
            HttpAnswer::Event event = answer.next(piece);
            if (event == HttpAnswer::Event::Body)
                read.body += piece;
            else if (event != HttpAnswer::Event::Head)
                read.last = event;
            if (event == HttpAnswer::Event::NeedMore)
                break;
            // End, HeadTooLarge and Malformed are final, and what follows is never handed over. In
            // "helloEXTRA" with length 5, reading stops after "hello".
            if (event != HttpAnswer::Event::Body && event != HttpAnswer::Event::Head)
                return read.status = answer.status(), read;
        }
    }
    read.status = answer.status();
    read.endsWithTheConnection = answer.endsWithTheConnection();
    return read;
}

TEST(HttpAnswerTest, ReadsWhatEachFramingSaysAndRefusesTheRest) {
    using Event = HttpAnswer::Event;
    struct Case {
        const char *what;
        std::string bytes;
        Event last;
        // Stays 0 when the head breaks off or is not HTTP, and is already 200 when the fault lies
        // in the framing or the body.
        int status;
        std::string body;
        bool untilClose = false;
    };
    // Longer than kMaxHead, so a single line passes the bound. Trailers are held to it as well,
    // although the head before them was complete.
    const std::string pad(300, 'a');
    const Case cases[] = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", Event::End, 200, "hello"},
        {"chunks with an extension and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n1\r\n!\r\n0\r\nT: 1\r\n\r\n",
         Event::End, 200, "hello!"},
        {"bare line feeds", "HTTP/1.1 302 Found\nLocation: /x\nContent-Length: 2\n\nok", Event::End, 302,
         "ok"},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", Event::End, 200, "x"},
        {"no length: the body runs to the connection's end", "HTTP/1.0 200 OK\r\n\r\nabc", Event::NeedMore,
         200, "abc", true},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", Event::End, 204, ""},
        {"a header line that never ends", "HTTP/1.1 200 OK\r\nX-Pad: " + pad, Event::HeadTooLarge, 0, ""},
        {"trailers that never end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + pad,
         Event::HeadTooLarge, 200, ""},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
         Event::Malformed, 200, ""},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         Event::Malformed, 200, ""},
        {"a chunk longer than it said", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
         Event::Malformed, 200, "a"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", Event::Malformed, 0, ""},
        {"a coding other than chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
         Event::Malformed, 200, ""},
    };
    // Both ways must agree even on a failure. With chunk size 1 and the data "ab", the "a" is
    // delivered first, then the "b" stands where the line end belongs, so the result is Malformed
    // with "a" as the body.
    for (const Case &c : cases)
        for (std::size_t step : {c.bytes.size(), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.what) + (step == 1 ? ", a byte at a time" : ", whole"));
            Read read = readAll(c.bytes, step);
            EXPECT_EQ(read.last, c.last);
            EXPECT_EQ(read.status, c.status);
            EXPECT_EQ(read.body, c.body);
            EXPECT_EQ(read.endsWithTheConnection, c.untilClose);
        }
}

} // namespace
