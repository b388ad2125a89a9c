// One client of the instance pipe on the server's io_context: its line within 2 seconds, then
// the connection is closed; nothing is ever written back. Brings in Asio, so only the server's
// own .cpp files include it.
#pragma once

#include <array>
#include <asio.hpp>
#include <memory>
#include <system_error>
#include <utility>

#include "ui/instance/instance.hpp"

namespace kesp::ui::instance::detail {

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `ended` tells the end of the client's input from a failed read.
  using EndTest = bool (*)(const std::error_code&);

  Session(Stream stream, std::shared_ptr<ShowChannel> channel, EndTest ended)
      : stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        channel_(std::move(channel)),
        ended_(ended) {}

  void start() {
    auto self = this->shared_from_this();
    timer_.expires_after(kClientTime);
    timer_.async_wait([self](const std::error_code& ec) {
      if (!ec) self->close();
    });
    read();
  }

 private:
  void read() {
    auto self = this->shared_from_this();
    stream_.async_read_some(asio::buffer(buffer_), [self](const std::error_code& ec,
                                                          std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(const std::error_code& ec, std::size_t n) {
    if (closed_) return;
    LineCollector::State state = LineCollector::State::More;
    if (n > 0) state = line_.feed(std::string_view(buffer_.data(), n));
    if (state == LineCollector::State::More && ec) {
      if (!ended_(ec)) {
        close();
        return;
      }
      state = line_.finish();
    }
    if (state == LineCollector::State::More) {
      read();
      return;
    }
    if (auto request = request_of(line_)) channel_->send(*request);
    close();
  }

  void close() {
    closed_ = true;
    timer_.cancel();
    std::error_code ignored;
    (void)stream_.close(ignored);
  }

  Stream stream_;
  asio::steady_timer timer_;
  std::shared_ptr<ShowChannel> channel_;
  EndTest ended_;
  LineCollector line_;
  std::array<char, 8192> buffer_{};
  bool closed_ = false;
};

}  // namespace kesp::ui::instance::detail
