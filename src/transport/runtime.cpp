#include "transport/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/process_once.hpp"

namespace drelvo::transport {
namespace {

thread_local bool t_runtime_thread = false;

struct Runtime {
  // Leaked on purpose: worker threads run until the process ends, and must
  // never see the context destroyed under them by static destructors. The
  // child of a fork has none of them and builds its own runtime.
  asio::io_context* context = nullptr;

  Runtime() {
    unsigned workers = std::thread::hardware_concurrency();
    if (workers == 0) workers = 1;
    context = new asio::io_context(static_cast<int>(workers));
    auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(context->get_executor());
    (void)guard;
    for (unsigned i = 0; i < workers; ++i) {
      std::thread([ctx = context] {
        t_runtime_thread = true;
        for (;;) {
          try {
            ctx->run();
            return;
          } catch (...) {
            // A handler that throws must not take the runtime down.
          }
        }
      }).detach();
    }
  }
};

ProcessOnce<Runtime> g_runtime;

Runtime& instance() {
  return g_runtime.get([] { return new Runtime(); });
}

}  // namespace

asio::io_context& runtime() { return *instance().context; }
asio::any_io_executor runtime_executor() { return instance().context->get_executor(); }
bool on_runtime_thread() { return t_runtime_thread; }

}  // namespace drelvo::transport
