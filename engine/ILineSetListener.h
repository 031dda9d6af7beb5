// The application's listener of a line set.
#pragma once

#include "base/MTObjects.h"
#include "engine/ILineListenerBase.h"
#include "engine/ILineSet.h"

namespace VCE {

class ILineSetListener : public ILineListenerBase<MTObjects::THolder<ILineSet>>,
                         public virtual MTObjects::MTReferencedTypeBase {
public:
    // The registrar asked for a new provisioning of the account.
    virtual void needReprovision(MTObjects::THolder<ILineSet> lineSet) = 0;

    bool MTRefIsValid() override { return true; }

    // A desk phone of the same extension registered or went away; nothing in the engine raises it.
    virtual void deskphone_registered(MTObjects::THolder<ILineSet> /*lineSet*/, bool /*registered*/) {}
};

}  // namespace VCE
