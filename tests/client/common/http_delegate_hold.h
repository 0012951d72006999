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

} // namespace download_test
