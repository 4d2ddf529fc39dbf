// An owned socket of the socket layer: closed (and taken out of the layer's list) when it goes.
#pragma once

namespace sock {

class Socket {
public:
    Socket() = default;
    // Takes ownership of handle `s` (-1: none).
    explicit Socket(int s) : s_(s) {}
    Socket(Socket&& other) noexcept : s_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    // The handle, or -1 when none is owned.
    int Get() const { return s_; }
    // True while a handle is owned.
    explicit operator bool() const { return s_ >= 0; }
    // Gives the handle up without closing it.
    int Release();
    // Closes the handle, when one is owned.
    void Close();

private:
    int s_ = -1;
};

}  // namespace sock
