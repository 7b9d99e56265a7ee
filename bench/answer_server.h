/*
 * A loopback-only TCP server, bound and listening from the constructor, whose background thread
 * accepts one connection at a time, reads once, sends the fixed response whole and closes the
 * connection. The destructor shuts the listening socket down so the blocked accept fails and the
 * thread returns, then joins it and closes the socket. If bind or listen fails, no thread starts
 * and listening() reports false.
 */
#pragma once
// A loopback server for the probe benchmark: answers every connection on one port
// with the same raw HTTP response, on a thread of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace qov::bench {

class AnswerServer {
 public:
  AnswerServer(std::uint16_t port, std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~AnswerServer() {
    // Shutdown rather than close wakes accept4 with an error. Closing only after the join keeps
    // the descriptor number from being reused while the thread still holds it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  bool listening() const { return fd_ >= 0; }

  // Content-Length is the body's byte count; a body of "{}" gives "Content-Length: 2".
  static std::string reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  void serve() {
    for (;;) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      char buf[4096];
      (void)::read(conn, buf, sizeof buf);  // the request's head fits
      std::size_t sent = 0;
      // Loops over partial sends. MSG_NOSIGNAL makes a peer that already hung up an error that
      // ends the loop, instead of a SIGPIPE.
      while (sent < response_.size()) {
        const ssize_t n = ::send(conn, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(conn);
    }
  }

  int fd_ = -1;
  std::string response_;
  std::thread thread_;
};

}  // namespace qov::bench
