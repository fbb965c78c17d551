// Listens on an X server's root window for start-up notification messages, as a desktop's
// launcher does, and puts their 20-byte pieces together again.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace testx {

class StartupInfoListener {
public:
    explicit StartupInfoListener(const std::string& displayName)
    {
        m_display = XOpenDisplay(displayName.c_str());
        if (!m_display)
            return;
        XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
        m_begin = XInternAtom(m_display, "_NET_STARTUP_INFO_BEGIN", 0);
        m_more = XInternAtom(m_display, "_NET_STARTUP_INFO", 0);
        XSync(m_display, 0);
    }
    ~StartupInfoListener()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    StartupInfoListener(const StartupInfoListener&) = delete;
    StartupInfoListener& operator=(const StartupInfoListener&) = delete;
    bool Ok() const { return m_display != nullptr; }

    // Reads until a whole message that contains `want` arrived or the time is up; every whole
    // message so far in `messages`.
    bool WaitFor(const std::string& want, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (const std::string& m : messages)
                if (m.find(want) != std::string::npos)
                    return true;
            while (XPending(m_display)) {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type != ClientMessage || e.xclient.format != 8 ||
                    (e.xclient.message_type != m_begin && e.xclient.message_type != m_more))
                    continue;
                std::string& text = m_partial[e.xclient.window];
                if (e.xclient.message_type == m_begin)
                    text.clear();
                const char* b = e.xclient.data.b;
                size_t n = 0;
                while (n < 20 && b[n])
                    ++n;
                text.append(b, n);
                if (n < 20) {
                    messages.push_back(text);
                    m_partial.erase(e.xclient.window);
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p {ConnectionNumber(m_display), POLLIN, 0};
            poll(&p, 1, int(std::min<long long>(left.count(), 100)));
        }
    }

    std::vector<std::string> messages;

private:
    Display* m_display = nullptr;
    Atom m_begin = 0, m_more = 0;
    std::map<unsigned long, std::string> m_partial;
};

} // namespace testx

// Xlib's macros that meet names of other headers (gtest's internal::None among them).
#undef None
#undef Bool
#undef Status
#undef Success
#undef Always
#undef True
#undef False
