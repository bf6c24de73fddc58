#include <dlfcn.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/ue4ss/stand_in.h"

namespace RC::Unreal::StandIn {
namespace {
using StartMod = CppUserModBase* (*)();
using UninstallMod = void (*)(CppUserModBase*);
}  // namespace

// The framework's own thread: runs one job at a time for a waiting caller.
struct ModHost::FrameworkThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::function<void()> job;
  bool has_job = false;
  bool stop = false;
  std::exception_ptr error;
  std::thread thread;

  FrameworkThread() : thread([this] { loop(); }) {}
  FrameworkThread(const FrameworkThread&) = delete;
  FrameworkThread& operator=(const FrameworkThread&) = delete;
  ~FrameworkThread() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    thread.join();
  }
  void loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || has_job; });
      if (has_job) {
        std::function<void()> j = std::move(job);
        lock.unlock();
        std::exception_ptr e;
        try {
          j();
        } catch (...) {
          e = std::current_exception();
        }
        lock.lock();
        error = e;
        has_job = false;
        wake.notify_all();
      } else if (stop) {
        return;
      }
    }
  }
  void run(std::function<void()> j) {
    std::unique_lock<std::mutex> lock(mutex);
    job = std::move(j);
    has_job = true;
    wake.notify_all();
    wake.wait(lock, [this] { return !has_job; });
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }
};

ModHost::ModHost() : framework_(std::make_unique<FrameworkThread>()) {}

ModHost::~ModHost() {
  try {
    Unload();
  } catch (...) {
  }
}

std::thread::id ModHost::FrameworkThreadId() const { return framework_->thread.get_id(); }

void ModHost::Load(const std::string& path) {
  if (handle_ != nullptr) throw std::runtime_error("a mod is already loaded");
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* err = dlerror();
    throw std::runtime_error(std::string("cannot open mod: ") + (err != nullptr ? err : path));
  }
  auto start = reinterpret_cast<StartMod>(dlsym(h, "start_mod"));
  if (start == nullptr || dlsym(h, "uninstall_mod") == nullptr) {
    dlclose(h);
    throw std::runtime_error("mod does not export start_mod and uninstall_mod");
  }
  CppUserModBase* mod = start();
  if (mod == nullptr) {
    dlclose(h);
    throw std::runtime_error("start_mod returned no mod");
  }
  handle_ = h;
  mod_ = mod;
  mod_->on_program_start();
  // This host loads one mod, so every C++ mod is loaded once it started.
  mod_->on_cpp_mods_loaded();
}

void ModHost::FireEngineReady() {
  if (mod_ != nullptr) mod_->on_unreal_init();
}

void ModHost::FireUpdate() {
  if (mod_ == nullptr) return;
  CppUserModBase* mod = mod_;
  framework_->run([mod] { mod->on_update(); });
}

void ModHost::Frame(float delta_seconds) {
  FireUpdate();
  Tick(delta_seconds);
}

void ModHost::Unload() {
  if (handle_ == nullptr) return;
  auto uninstall = reinterpret_cast<UninstallMod>(dlsym(handle_, "uninstall_mod"));
  if (uninstall != nullptr && mod_ != nullptr) uninstall(mod_);
  mod_ = nullptr;
  // The mod's callbacks stay registered with the engine (the framework does
  // not unregister them), so its code must stay mapped: leave the library open.
  handle_ = nullptr;
}

}  // namespace RC::Unreal::StandIn
