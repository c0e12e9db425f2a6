/*
 * Runs a function on its own pthread with a chosen stack size and blocks until it ends, turning
 * anything it throws into a Failed outcome.
 */
#include "thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace fw {
namespace {

struct ThreadArgs {
  const std::function<void()>* body;
  std::string name;
  ThreadRun run;
};

void* thread_main(void* raw) {
  auto* args = static_cast<ThreadArgs*>(raw);
  // Linux rejects thread names over 16 bytes including the terminator, hence the 15-byte cut.
  pthread_setname_np(pthread_self(), args->name.substr(0, 15).c_str());
  try {
    (*args->body)();
  } catch (const std::exception& e) {
    args->run = {ThreadOutcome::Failed, e.what()};
  } catch (...) {
    args->run = {ThreadOutcome::Failed, "unknown failure"};
  }
  return nullptr;
}

}  // namespace

Result<ThreadRun> run_on_thread(const std::string& name, std::size_t stack_bytes,
                                const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(std::strerror(rc));
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0)
    return make_error(std::strerror(rc));
  // The body is borrowed by pointer and args lives on this frame; the join below keeps both alive
  // until the thread returns.
  ThreadArgs args{&body, name, {}};
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, &thread_main, &args); rc != 0)
    return make_error(std::strerror(rc));
  pthread_join(thread, nullptr);
  return args.run;
}

}  // namespace fw
