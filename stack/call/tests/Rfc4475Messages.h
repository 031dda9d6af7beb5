// The RFC 4475 torture messages, each with the status the stack answers it with over UDP and over TCP
// (0: none): what the stack does today, libre's parser deciding most, so that a change shows. The RFC's
// <repeat> runs are built with `repeat`; mpart01 (a binary S/MIME body) is left out.
#pragma once

#include <string>
#include <vector>

namespace qp::stack::call::test {

struct Torture {
    const char* name;
    std::string text;
    int udp;  // the status of the last answer to it; 0: none
    int tcp;
    std::vector<std::string> has = {};  // in the answer, on each transport that answers
    std::vector<std::string> hasNot = {};
};

std::vector<Torture> rfc4475Messages();

}  // namespace qp::stack::call::test
