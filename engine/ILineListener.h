// The listener of one SIP line (the line set implements it for its lines).
#pragma once

#include "base/MTObjects.h"
#include "engine/ILine.h"
#include "engine/ILineListenerBase.h"

class ILineListener : public VCE::ILineListenerBase<MTObjects::THolder<ILine>>,
                      public virtual MTObjects::MTReferencedTypeBase {
public:
    ILineListener();  // counted by the call factory
    ~ILineListener() override;

    bool MTRefIsValid() override { return true; }
};
