#pragma once
// The ICP-Brasil certificates shipped with the program (data/icp-brasil,
// embedded at build time), one PEM certificate per entry.

#include <span>
#include <string_view>

// The roots that anchor e-CNPJ and e-CPF certificates: the trust anchors.
std::span<const std::string_view> RaizesIcpBrasil();
// The ACs below them, current and expired: untrusted helpers for the chain.
std::span<const std::string_view> IntermediariasIcpBrasil();
