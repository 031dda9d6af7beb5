// The one exception type the tunnel library throws.
#pragma once

#include <stdexcept>
#include <string>

namespace tunnel {

class TunnelException : public std::runtime_error {
public:
    explicit TunnelException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tunnel
