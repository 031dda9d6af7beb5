// The account's one SIP line: wraps the engine's line set, hands it the in-office and out-of-office
// configurations, registers, places calls, remembers which configuration registered and builds the SIP
// request URIs. Owned by the engine bridge; main thread only.
#pragma once

#include <QString>
#include <memory>

#include "base/MTObjects.h"
#include "engine/ILineSet.h"

class IVCELineListener;
class VCEAccountCfg;
class VCECall;
class VCELine;

// What the line needs of the active account profile (SIPAccountProfile).
class IVCELineAccount {
public:
    virtual ~IVCELineAccount() = default;
    virtual bool isInOffice() const = 0;
    // Builds the configurations and calls VCELine::setConfiguration.
    virtual bool configureVCELine(VCELine& line, bool tlsDatabase) = 0;
};

// What the line needs of the engine bridge (VCESipEngine).
class IVCELineBridge {
public:
    virtual ~IVCELineBridge() = default;
    virtual bool isCriticalStop() const = 0;
    virtual void setSIPCritical() = 0;
    virtual void updateDNSServers() = 0;
};

class VCELine {
public:
    VCELine(MTObjects::THolder<VCE::ILineSet> lineSet, IVCELineListener* commandEntry);
    virtual ~VCELine() = default;

    void setAccount(IVCELineAccount* account) { m_account = account; }
    void setBridge(IVCELineBridge* bridge) { m_bridge = bridge; }
    IVCELineListener* commandEntry() const { return m_commandEntry; }

    bool configure(bool tlsDatabase);
    // Current-mode configuration first; either may be null.
    void setConfiguration(const VCEAccountCfg* current, const VCEAccountCfg* other);
    // A configuration list built by the account profile: each line's mode follows its in-office flag.
    void setLineSetConfiguration(VCE::LineSetCfg cfg);
    int getConfigurationConnType() const;
    bool isRegisteredInOffice() const;
    QString getRegForVMail() const;
    QString getRegForDest(const QString& destination);
    bool Register();
    bool unregister();
    bool isRegistered();
    bool isRegisteringActive();
    std::shared_ptr<VCECall> makeCall(const QString& requestUri);
    MTObjects::THolder<VCE::ILineSet> getLineSet() const { return m_lineSet; }
    void resetConnTypes();
    // The line listener stores the index the engine reports on registration.
    void setRegisteredIndex(int index) { m_registeredIndex = index; }
    int registeredIndex() const { return m_registeredIndex; }
    // Whether an unregistration with this SIP code deserves a new registration.
    bool onUnregisteredWithError(int code, bool wasRegistered);

private:
    bool hasValidLineSet() const { return m_lineSet && m_lineSet->MTRefIsValid(); }

    MTObjects::THolder<VCE::ILineSet> m_lineSet;
    IVCELineListener* m_commandEntry;
    IVCELineAccount* m_account = nullptr;
    IVCELineBridge* m_bridge = nullptr;
    bool m_bCheckingRegistration = false;
    bool m_bSecondFlag = false;  // nothing sets it
    int m_registeredIndex = -1;
    int m_connModes[2] = {0, 0};
};

// A request URI for a destination over a line configuration: a dial string reduced to "+*0-9a-zA-Z", a
// "user@host" wrapped for the transport, or a SIP URI (bare, in angle brackets, or after a quoted display
// name) kept as it is. Anything that could add parameters or headers to the request gives "".
QString buildRequestUri(const QString& destination, int sipTransport);
