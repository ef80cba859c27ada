#include "transport/ws_tls_context.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "transport/process_once.hpp"
#include "transport/trust_store.hpp"

namespace drelvo::transport {
namespace {

namespace ssl = boost::asio::ssl;

struct LoadedContext {
  std::unique_ptr<ssl::context> context;
  std::string fault;
};

LoadedContext* load_context() {
  auto* loaded = new LoadedContext();
  try {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    context->set_verify_mode(ssl::verify_peer);
    X509_STORE* store = trust_store();
    X509_STORE_up_ref(store);
    SSL_CTX_set_cert_store(context->native_handle(), store);
    loaded->context = std::move(context);
  } catch (const std::exception& e) {
    loaded->fault = e.what();
  }
  return loaded;
}

ProcessOnce<LoadedContext> g_loaded_context;

}  // namespace

ssl::context& ws_tls_context() {
  // Leaked on purpose: connections on runtime threads may outlive static
  // destruction. A forked child loads its own.
  LoadedContext& loaded = g_loaded_context.get(load_context);
  if (!loaded.context) throw std::runtime_error(loaded.fault);
  return *loaded.context;
}

}  // namespace drelvo::transport
