// libFuzzer target: the negotiate reply. A reply read without an error is a redirect, a
// server error, or a connection with an id the transports can send.
#include <signalr/hub_exception.h>
#include <signalr/negotiation.h>

#include <cstdio>
#include <cstdlib>

using namespace signalr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NegotiateResponse response;
    try {
        response = Negotiation::parseResponse(
            QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const HubException&) {
        return 0;
    }
    if (response.error.isEmpty() && response.url.isEmpty() && response.transportId().isEmpty()) {
        std::fprintf(stderr, "property broken: a reply with no error and no redirect has an id\n");
        std::abort();
    }
    return 0;
}
