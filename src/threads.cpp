#include "src/threads.hpp"

#include <pthread.h>

#include <system_error>

#include "framework/base/fatal.hpp"

namespace brivel {

OwnedThreads::~OwnedThreads() {
  std::vector<Entry> left;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    left = std::move(entries_);
  }
  join_all(left);
}

bool OwnedThreads::start(std::string name, std::function<void(std::stop_token)> body) {
  std::vector<Entry> done;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // Threads that have finished their work are joined here, so the list stays as short as
    // the number of threads alive.
    std::erase_if(entries_, [&done](Entry& entry) {
      if (!entry.finished->load()) return false;
      done.push_back(std::move(entry));
      return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    name.resize(std::min<std::size_t>(name.size(), 15));  // the kernel's limit for a thread name
    try {
      std::jthread thread([finished, name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
        pthread_setname_np(pthread_self(), name.c_str());
        fw::fatal_on_exception("thread " + name, [&] { body(std::move(stop)); });
        // What the body captured (an application handle among it) goes before the thread
        // says it is done, so a join never waits on a destructor of the application.
        body = nullptr;
        finished->store(true);
      });
      entries_.push_back(Entry{std::move(finished), std::move(thread)});
    } catch (const std::system_error& e) {
      fw::fatal(std::string("failed to spawn thread: ") + e.what());
    }
  }
  join_all(done);
  return true;
}

void OwnedThreads::stop_all() {
  std::vector<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    taken = std::move(entries_);
  }
  // All are asked first, so that they wind down together rather than one after the other.
  for (Entry& entry : taken) entry.thread.request_stop();
  join_all(taken);
}

std::size_t OwnedThreads::held() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void OwnedThreads::join_all(std::vector<Entry>& entries) {
  for (Entry& entry : entries) {
    entry.thread.request_stop();
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      // Only when an owned thread lets go of the application's last handle, so that the
      // application is torn down on that thread: it is in its last instructions and cannot
      // join itself.
      entry.thread.detach();
    } else if (entry.thread.joinable()) {
      entry.thread.join();
    }
  }
  entries.clear();
}

void spawn_owned(const fw::AppHandle& app, std::string name, std::function<void(std::stop_token)> body) {
  (void)app.state<OwnedThreads>().start(std::move(name), std::move(body));
}

void stop_owned_threads(const fw::AppHandle& app) { app.state<OwnedThreads>().stop_all(); }

}  // namespace brivel
