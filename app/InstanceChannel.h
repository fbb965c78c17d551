// One Zendra per user and display: a start while another runs hands its files to the running
// copy over a local socket and ends, instead of opening a second window on the same settings,
// database, temporary folder and crash state.
//
// The socket lives in $XDG_RUNTIME_DIR (else /tmp), named after a hash of the user's data
// folder and the display, so that a second home (a test's, another user's) or another display
// gets a program of its own. Both sides check that the other end runs as the same user. A lock
// file next to the socket makes "is one running? else I am the one" a single step for two
// starts at once; the copy that made the socket removes both at its end. A socket left by a
// killed program is found dead (refused) and replaced, and so is one that does not answer.
//
// The exchange: the new start sends "zendra-open 1\n" and each file's native path followed by
// a NUL, closes its side, and waits for "ok\n", which the running copy sends once the files are
// queued for its window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Window message: hand-offs are waiting in the channel (Take).
inline constexpr uint32_t WM_OPEN_FILES = 0xC2A;

// The bytes another start sent, read up to its close: the greeting, then each path followed by a
// NUL. False (and no files) when the greeting is missing or the last path is cut short; empty
// paths are skipped. A byte that is not UTF-8 stays itself in the path (platform::FromNativePath).
bool ParseHandOff(std::string_view message, std::vector<std::u16string>& files);

class CInstanceChannel {
public:
    CInstanceChannel() = default;
    // Stops the thread; the socket and the lock file are removed when this run made the socket.
    ~CInstanceChannel();
    CInstanceChannel(const CInstanceChannel&) = delete;
    CInstanceChannel& operator=(const CInstanceChannel&) = delete;

    enum class Role { HandedOff, Listening, Alone };

    // The socket's path for this user's data folder and this display.
    static std::string SocketPath();

    // Hands `files` (empty: just come to the front) to the running copy and returns HandedOff
    // when it took them; else becomes the copy that others hand to (Listening), or, when even
    // that fails, runs alone. The running copy has `answerMs` to take the files; one that does
    // not, or whose maker is gone, is replaced.
    Role HandOffOrListen(const std::vector<std::u16string>& files, uint32_t answerMs = 15000);

    // The thread that takes the hand-offs; `arrived` is called on it after each batch is queued
    // (it posts to the window). Only after Listening.
    bool Start(std::function<void()> arrived);
    // Ends the thread within limitMs; false when it did not end.
    bool Stop(uint32_t limitMs);

    // Stops listening now and removes the socket and the lock file this copy made: a start that
    // will not come up does so before it says why, so that the next start becomes the running
    // copy instead of waiting for an answer (a box of the window system is shown by a forked
    // child, which would keep the socket open without answering).
    void Withdraw();

    // UI thread: the batches handed in since the last call, oldest first.
    std::vector<std::vector<std::u16string>> Take();

private:
    Role Listen(); // at m_path, under the lock
    void Run();
    void Serve(int client);

    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    bool m_owner = false;
    uint64_t m_socketDevice = 0, m_socketInode = 0; // the socket this copy made
    std::thread m_thread;
    std::atomic<bool> m_ended {false};
    std::function<void()> m_arrived;
    std::mutex m_lock;
    std::vector<std::vector<std::u16string>> m_batches;
};
