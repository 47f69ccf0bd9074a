// Who may watch a view with a token: the sessions its login form opens, and
// the brake on guessing the token.
//
// A session is a random id, held in memory only, that the browser keeps in a
// cookie; the token itself never goes into a cookie. Sessions last
// kSessionSeconds and end with the view.
//
// Wrong tokens from one address are answered after kDelayMs each, and past
// kMaxFailures within kWindowSeconds that address is refused (429) until the
// window ends, the right token or not; a session opened before goes on.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <map>
#include <optional>

namespace tolvar::view {

class Sessions {
public:
    static constexpr int kSessionSeconds = 12 * 3600;
    static constexpr std::size_t kMaxSessions = 1024;  // past that, the oldest goes

    // A new session's id, for the cookie.
    QByteArray open(qint64 nowMs);
    bool valid(const QByteArray& id, qint64 nowMs) const;

private:
    std::map<QByteArray, qint64> expiries_;  // by id
};

class LoginBrake {
public:
    static constexpr int kDelayMs = 1000;
    static constexpr int kMaxFailures = 5;
    static constexpr int kWindowSeconds = 300;
    static constexpr int kLogSeconds = 60;
    static constexpr std::size_t kMaxAddresses = 4096;

    // When the address may try again (ms since the epoch); none: it may now.
    std::optional<qint64> lockedUntil(const QHostAddress& peer, qint64 nowMs) const;
    // A wrong token from peer; a line for the log, when one is due (at most
    // one a kLogSeconds, counting the ones it held back).
    std::optional<QString> failed(const QHostAddress& peer, qint64 nowMs);

private:
    struct Failures {
        int count = 0;
        qint64 since = 0;  // the start of the window
    };
    std::map<QString, Failures> byPeer_;
    qint64 lastLogMs_ = 0;
    int unlogged_ = 0;
};

}  // namespace tolvar::view
