#pragma once

namespace download_test {

// While one lives, Qt's HTTP thread deletes the delegate of a finished request only after
// the next request has started (see http_delegate_hold.cpp).
class HttpDelegateHold
{
public:
    HttpDelegateHold();
    ~HttpDelegateHold();
    HttpDelegateHold(const HttpDelegateHold &) = delete;
    HttpDelegateHold &operator=(const HttpDelegateHold &) = delete;
    // The deletions held back so far: none means Qt works otherwise than this expects
    // and the race was not made.
    int held() const;
};

// While one lives, each request Qt writes whose first line starts with `prefix` returns
// from the write only once the server has closed its side of the connection (or after
// 10 s): Qt then meets the whole answer and the close in one go, as on a loaded machine
// where its HTTP thread loses the processor right after sending.
class HttpAnswerWait
{
public:
    explicit HttpAnswerWait(const char *prefix);
    ~HttpAnswerWait();
    HttpAnswerWait(const HttpAnswerWait &) = delete;
    HttpAnswerWait &operator=(const HttpAnswerWait &) = delete;
    // The requests that waited so far.
    int waited() const;
};

} // namespace download_test
