// MQTT payloads: the whole input as a group and as one channel's value, and
// its two halves in natural order. Checks that a refusal is one line saying
// why, and that the order never puts a name before itself or two names each
// before the other.
#include <cstdint>

#include "Payload.h"
#include "ViewFuzzSupport.h"

using namespace tolvar::view;
using namespace tolvar::view::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView payload(reinterpret_cast<const char*>(data), qsizetype(size));

    QString error;
    if (!parseGroupPayload(payload, &error)) RequireOneLine("group payload refused", error);
    error.clear();
    if (!parseChannelPayload(payload, &error)) RequireOneLine("channel payload refused", error);

    // Topic names: irreflexive and asymmetric, whatever the bytes.
    const QString text = QString::fromUtf8(payload);
    const QStringView a = QStringView(text).first(text.size() / 2), b = QStringView(text).sliced(text.size() / 2);
    if (naturalLess(a, a) || naturalLess(b, b)) Broken("a name before itself", text);
    if (naturalLess(a, b) && naturalLess(b, a)) Broken("two names each before the other", text);
    return 0;
}
