// How long the X session has had no input, from the X screen saver extension (the server's own count; no
// key or pointer event is ever looked at). Without an X display it logs one line and answers "unknown".
#pragma once

#include "app/core/Desktop.h"

class X11IdleTime : public IUserActivitySource {
public:
    X11IdleTime();
    ~X11IdleTime() override;

    bool isAvailable() const { return m_display != nullptr; }
    std::optional<qint64> idleMilliseconds() override;

private:
    void* m_display = nullptr;  // Display*
    void* m_info = nullptr;     // XScreenSaverInfo*
};
