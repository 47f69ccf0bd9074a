/*
 * Keeps login sessions by random id with an expiry time, and counts wrong tokens per peer address
 * to lock an address out for a while. The caller passes the time in, and outdated entries are
 * removed only when new ones are added, so the lookups compare times themselves. Both tables are
 * bounded by evicting an entry when full.
 */
#include "Logins.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace tolvar::view {

QByteArray Sessions::open(qint64 nowMs) {
    std::erase_if(expiries_, [nowMs](const auto& s) { return s.second <= nowMs; });
    // All sessions get the same lifetime, so the earliest expiry is normally the session opened
    // first.
    if (expiries_.size() >= kMaxSessions)
        expiries_.erase(std::min_element(expiries_.begin(), expiries_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    std::array<quint32, 8> random;  // 256 bits from the system's generator
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    // The 32 random bytes become 43 characters that need no escaping in a URL.
    const QByteArray id = QByteArray(reinterpret_cast<const char*>(random.data()), sizeof random)
                              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    expiries_[id] = nowMs + qint64(kSessionSeconds) * 1000;
    return id;
}

bool Sessions::valid(const QByteArray& id, qint64 nowMs) const {
    const auto it = expiries_.find(id);
    return it != expiries_.end() && it->second > nowMs;
}

std::optional<qint64> LoginBrake::lockedUntil(const QHostAddress& peer, qint64 nowMs) const {
    const auto it = byPeer_.find(peer.toString());
    if (it == byPeer_.end() || it->second.count < kMaxFailures) return std::nullopt;
    // Counted from the window's start, so further failures do not lengthen the lock.
    const qint64 until = it->second.since + qint64(kWindowSeconds) * 1000;
    return until > nowMs ? std::optional(until) : std::nullopt;
}

std::optional<QString> LoginBrake::failed(const QHostAddress& peer, qint64 nowMs) {
    const qint64 window = qint64(kWindowSeconds) * 1000;
    if (byPeer_.size() >= kMaxAddresses)
        std::erase_if(byPeer_, [&](const auto& p) { return p.second.since + window <= nowMs; });
    if (byPeer_.size() >= kMaxAddresses) byPeer_.erase(byPeer_.begin());
    Failures& f = byPeer_[peer.toString()];
    // A window that has run out starts again at zero from now.
    if (f.since + window <= nowMs) f = Failures{0, nowMs};
    ++f.count;
    ++unlogged_;
    // After a logged failure, three more within kLogSeconds return nothing but still count; the
    // next one after that reports 4.
    if (lastLogMs_ != 0 && nowMs < lastLogMs_ + qint64(kLogSeconds) * 1000) return std::nullopt;
    lastLogMs_ = nowMs;
    const QString line = unlogged_ == 1
                             ? QStringLiteral("web view: a wrong token from %1").arg(peer.toString())
                             : QStringLiteral("web view: %1 wrong tokens since the last such line, the latest from %2")
                                   .arg(unlogged_)
                                   .arg(peer.toString());
    unlogged_ = 0;
    return line;
}

}  // namespace tolvar::view
