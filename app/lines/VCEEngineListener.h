// The engine's listener for re-provisioning requests. The engine calls it on its worker thread; the URL
// crosses to the main thread through the main loop without blocking the worker, so that a stop of the
// engine from the main thread can never wait on a worker that waits on the main thread.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "engine/IEngineListener.h"

class VCEEngineListener : public IEngineListener {
public:
    // Runs on the main thread with the URL (the accounts manager's onAccountNeedProvision).
    using Handler = std::function<void(const QString& url)>;

    explicit VCEEngineListener(Handler handler);
    ~VCEEngineListener() override;

    void needProvision(const std::string& url) override;

private:
    Handler m_handler;
};
