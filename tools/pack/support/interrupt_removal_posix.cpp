#include "interrupt_removal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tarnwick::pack {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reads a slot only while its state is kInUse, which the
// registering thread stores after the path (release, acquire in the
// handler); it calls unlink alone, which a signal handler may.
enum SlotState { kFree, kTaken, kInUse };
struct Slot {
    std::atomic<int> state{kFree};
    char path[4096];
};
Slot slots[4];

extern "C" void remove_and_end(int signal_number) {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == kInUse) ::unlink(slot.path);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
}

sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kSignals) sigaddset(&set, signal_number);
    return set;
}

void install_handler_once() {
    static const bool installed = [] {
        for (int signal_number : kSignals) {
            struct sigaction action {};
            if (::sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
            action = {};
            action.sa_handler = remove_and_end;
            action.sa_mask = interrupt_signals();
            ::sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

}  // namespace

// Blocked in this thread only; the threads this one starts inherit the
// mask, and the packer starts none while a hold lives.
InterruptHold::InterruptHold() {
    const sigset_t set = interrupt_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptHold::~InterruptHold() {
    const sigset_t set = interrupt_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int remove_on_interrupt(const std::filesystem::path& file) {
    install_handler_once();
    const std::string& text = file.native();
    if (text.size() >= sizeof slots[0].path) return -1;
    for (int i = 0; i < static_cast<int>(sizeof slots / sizeof slots[0]); ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kTaken)) continue;
        std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
        slots[i].state.store(kInUse, std::memory_order_release);
        return i;
    }
    return -1;
}

void forget_on_interrupt(int slot) {
    if (slot >= 0) slots[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace tarnwick::pack
