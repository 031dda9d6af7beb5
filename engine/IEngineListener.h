// Requests from the engine to the application.
#pragma once

#include <string>

#include "base/MTObjects.h"

class IEngineListener : public MTObjects::MTReferencedTypeBase {
public:
    bool MTRefIsValid() override { return true; }
    // A NOTIFY asked for a new provisioning from this URL.
    virtual void needProvision(const std::string& url) = 0;
};
