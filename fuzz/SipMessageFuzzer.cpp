// SIP messages as the stack receives them: libre's decoder, then our owning copy of what it decoded (the
// headers in order, the body and the fields read from the headers).
#include "fuzz/FuzzSupport.h"
#include "stack/LibreUtil.h"

using namespace qp::stack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct mbuf* mb = mbuf_alloc(size ? size : 1);
    if (!mb) {
        return 0;
    }
    (void)mbuf_write_mem(mb, data, size);
    mb->pos = 0;
    struct sip_msg* msg = nullptr;
    if (sip_msg_decode(&msg, mb) == 0 && msg) {
        const auto copy = copyMessage(msg);
        if (!copy) {
            fuzz::fail("a decoded message was not copied");
        }
        if (copy->body.size() > size) {
            fuzz::fail("body larger than the message");
        }
        for (const auto& h : copy->headers) {
            if (h.name.empty()) {
                fuzz::fail("header without a name");
            }
        }
    }
    mem_deref(msg);
    mem_deref(mb);
    return 0;
}
