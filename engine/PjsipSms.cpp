#include "engine/PjsipSms.h"

std::atomic<uint64_t> PjsipSms::m_sCounter{0};

PjsipSms::PjsipSms() : id(++m_sCounter) {}

void PjsipSms::setContent(const void* data, size_t length, const char* type, const char* subType) {
    content.assign(static_cast<const char*>(data), data ? length : 0);
    mimeType = type ? type : "";
    mimeSubType = subType ? subType : "";
}

const void* PjsipSms::getContent(size_t& length) {
    length = content.size();
    return content.data();
}
