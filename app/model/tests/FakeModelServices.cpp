/*
 * Logs the profile callbacks whose bodies read the profile's id, tagging each entry with its
 * receiver and writing -1 for a null pointer; the destination number is filled in only while a
 * session exists.
 */
#include "app/model/tests/FakeModelServices.h"

#include "app/model/FwProfile.h"

void FakeModelServices::initFwProfileDest(FwProfileDest& dest) {
    if (session)
        dest.m_number = myExt;
}

void FakeModelServices::displayGotFwProfile(const std::shared_ptr<FwProfile>& p) {
    calls << QStringLiteral("display:profile:%1").arg(p ? p->m_id : -1);
}

void FakeModelServices::displayGotFwCustomParams(const std::shared_ptr<FwProfile>& p) {
    calls << QStringLiteral("display:custom:%1").arg(p ? p->m_id : -1);
}

void FakeModelServices::fwWindowGotFwProfile(const std::shared_ptr<FwProfile>& p) {
    calls << QStringLiteral("fwWindow:profile:%1").arg(p ? p->m_id : -1);
}
