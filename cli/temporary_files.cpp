#include "temporary_files.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tolvex {
namespace {

// Blocks of slots that are only ever added to, so that the handler can walk them
// without a lock; a slot holds a path from malloc, or null.
constexpr int SLOTS = 64;

struct Block {
  std::atomic<char*> slot[SLOTS];
  std::atomic<Block*> next{nullptr};
  Block() {
    for (std::atomic<char*>& s : slot) s.store(nullptr);
  }
};

Block first;
std::mutex growing;

void removeAll() {
  for (Block* b = &first; b != nullptr; b = b->next.load()) {
    for (std::atomic<char*>& s : b->slot) {
      char* path = s.exchange(nullptr);
      if (path != nullptr) ::unlink(path);  // async-signal-safe; the memory is left
    }
  }
}

// Threads inside a HeldSignals section, and whether a signal is ending the process.
std::atomic<int> heldSections{0};
std::atomic<bool> ending{false};
thread_local int heldDepth = 0;

std::atomic<const std::atomic<size_t>*> batchDone{nullptr};
std::atomic<size_t> batchTotal{0};
std::atomic<bool> batchErase{false};

// Appends n in decimal at out; where it ends. Async-signal-safe.
char* appendNumber(char* out, size_t n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* appendText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// The batch's one line, written with write() alone.
void reportBatch(int signalNumber) {
  const std::atomic<size_t>* done = batchDone.load();
  if (done == nullptr) return;
  char line[160];
  char* p = line;
  if (batchErase.load()) p = appendText(p, "\r\x1b[K");
  p = appendText(p, signalNumber == SIGINT    ? "tolvex: interrupted: "
                    : signalNumber == SIGTERM ? "tolvex: terminated: "
                                              : "tolvex: hung up: ");
  p = appendNumber(p, done->load());
  p = appendText(p, " of ");
  p = appendNumber(p, batchTotal.load());
  p = appendText(p, " meshes done, the rest not written\n");
  for (const char* q = line; q < p;) {
    const ssize_t n = ::write(STDERR_FILENO, q, size_t(p - q));
    if (n <= 0) break;
    q += n;
  }
}

extern "C" void onSignal(int signalNumber) {
  ending.store(true);
  // Another thread may be renaming a commit's files: let it finish, a few seconds at most.
  for (int waited = 0; heldSections.load() > 0 && waited < 5000; ++waited) {
    const timespec millisecond = {0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
  removeAll();
  reportBatch(signalNumber);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

void registerTemporary(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return;
  for (Block* b = &first;; b = b->next.load()) {
    for (std::atomic<char*>& s : b->slot) {
      char* expected = nullptr;
      if (s.compare_exchange_strong(expected, copy)) return;
    }
    if (b->next.load() == nullptr) {
      const std::lock_guard<std::mutex> lock(growing);
      if (b->next.load() == nullptr) b->next.store(new Block);
    }
  }
}

void forgetTemporary(const std::string& path) {
  for (Block* b = &first; b != nullptr; b = b->next.load()) {
    for (std::atomic<char*>& s : b->slot) {
      char* held = s.load();
      if (held != nullptr && path == held && s.compare_exchange_strong(held, nullptr)) {
        std::free(held);
        return;
      }
    }
  }
}

void removeTemporariesOnSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  if (heldDepth++ > 0) return;  // the outer section counts
  heldSections.fetch_add(1);
  if (ending.load()) {
    // Another thread is ending the process by a signal: begin nothing it would cut short.
    heldSections.fetch_sub(1);
    for (;;) ::pause();
  }
}

HeldSignals::~HeldSignals() {
  if (--heldDepth == 0) heldSections.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void reportBatchOnSignals(const std::atomic<size_t>* done, size_t total, bool erase) {
  batchTotal.store(total);
  batchErase.store(erase);
  batchDone.store(done);
}

}  // namespace tolvex
