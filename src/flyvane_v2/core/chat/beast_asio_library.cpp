// Boost.Beast's and Asio's own non-template code (the event loop, the TLS engine, the HTTP
// parser, the WebSocket handshake and deflate), compiled once here instead of inline in every
// unit that includes them. Every unit that includes Beast or Asio must see the same
// BOOST_*_SEPARATE_COMPILATION definitions, which flyvane_core_chat_beast hands on.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
