#pragma once
// The stream layer under the WebSocket stream that lets the opening handshake
// go out as planned, and its teardown functions.
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.hpp"
#include "ws/ws_handshake.hpp"

namespace velkin {

// The layer under the WebSocket stream. The opening handshake is exchanged
// with the server directly on the layer below, so that the request goes out
// exactly as planned and the answer is checked against the key that was
// really sent. Once armed, this layer takes the stream's own handshake
// request without sending it and answers it with an acceptance of the
// stream's key, followed by the bytes the server sent after its response;
// from then on it passes everything through.
template <class Next>
class HandshakeLayer {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit HandshakeLayer(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  void arm(std::string after_response) {
    armed_ = true;
    after_response_ = std::move(after_response);
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<WriteHandler, void(boost::system::error_code, std::size_t)>(
        [this](auto h, const ConstBufferSequence& b) {
          if (!armed_ || !answer_.empty()) return next_.async_write_some(b, std::move(h));
          const std::size_t n = boost::asio::buffer_size(b);
          request_ += boost::beast::buffers_to_string(b);
          if (request_.find("\r\n\r\n") != std::string::npos) answer_request();
          boost::asio::post(next_.get_executor(),
                            boost::beast::bind_front_handler(std::move(h), boost::system::error_code(), n));
        },
        handler, buffers);
  }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return boost::asio::async_initiate<ReadHandler, void(boost::system::error_code, std::size_t)>(
        [this](auto h, const MutableBufferSequence& b) {
          if (!armed_ || answer_.empty()) return next_.async_read_some(b, std::move(h));
          const std::size_t n =
              boost::asio::buffer_copy(b, boost::asio::buffer(answer_.data() + answered_, answer_.size() - answered_));
          answered_ += n;
          if (answered_ == answer_.size()) {
            armed_ = false;
            std::string().swap(answer_);
          }
          boost::asio::post(next_.get_executor(),
                            boost::beast::bind_front_handler(std::move(h), boost::system::error_code(), n));
        },
        handler, buffers);
  }

 private:
  void answer_request() {
    std::string key;
    std::string_view text = request_;
    for (size_t pos = text.find("\r\n"); pos != std::string_view::npos;) {
      size_t end = text.find("\r\n", pos + 2);
      std::string_view line =
          text.substr(pos + 2, end == std::string_view::npos ? std::string_view::npos : end - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && boost::beast::iequals(line.substr(0, colon), "sec-websocket-key"))
        key = std::string(trim_blank(line.substr(colon + 1)));
      pos = end;
    }
    answer_ =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept_for(key) + "\r\n\r\n" + after_response_;
    std::string().swap(after_response_);
  }

  Next next_;
  bool armed_ = false;
  std::string request_;
  std::string after_response_;
  std::string answer_;
  std::size_t answered_ = 0;
};

template <class Next>
void teardown(boost::beast::role_type role, HandshakeLayer<Next>& s, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, HandshakeLayer<Next>& s, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace velkin
