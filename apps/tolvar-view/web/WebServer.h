// The read-only web view: the panel's pictures, status lines and alarm list for any
// browser, over HTTP and a WebSocket. It serves its own built-in page and
// script only, takes GET and the WebSocket upgrade (and, with a token, the
// login form's POST), and changes nothing in the panel.
//
// Each picture is encoded to PNG once per change, whatever the number of
// clients, and pushed at most maxFps times a second; with no client, none
// is drawn at all. A client still sending
// its last frames gets nothing new until they are out; then it gets the
// newest, so a slow client skips frames and holds up nobody.
//
// A client that asks for it ({"type":"overview"}) gets the overview's
// picture too, drawn once per change for all who asked. A click on one of
// its cells reads that channel out to that client, with each status message
// from then on, and selects the channel's bar in its indicator's picture. A client may click a bar: from then on it alone gets that indicator's
// picture with the bar selected (its readout and marker), drawn apart from
// the panel, whose own selection stays as it is. Such a picture is drawn
// and encoded once for every client that selected the same bar, at the turn
// that brings new data and, after clicks, at most once a period besides: at
// most two pictures a period for each bar some client has selected, however
// many clients or clicks there are, and no more than kMaxSelectedPerTurn a
// turn for the whole view; their PNGs are encoded on the pool's threads, off
// the desktop's redraws.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonValue>
#include <QPoint>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "HttpFront.h"
#include "Logins.h"
#include "ServeOptions.h"

namespace tolvar::view {

class WebSocket;

class PanelModel;
struct ViewOptions;

// Where the pictures come from: the desktop's own indicators when there is a
// desktop, else pictures the web view draws itself from the model's frames.
struct WebPictures {
    std::function<QImage(int indicator)> picture;
    // The picture at `size` with `bar` selected, the panel's own selection
    // left alone. A "bar" here is the channel barAt gave: the bar that shows
    // it, wherever a sort (--sort worst-first) has moved it, is selected.
    std::function<QImage(int indicator, QSize size, int bar)> pictureWith;
    // The bar a click at `pos` of a picture of `size` selects, if any, as its channel.
    std::function<std::optional<int>(int indicator, QPoint pos, QSize size)> barAt;
};

// A channel of the overview read out: its indicator and bar, and its cells
// under the exceptions' columns (name, state, value with quality, limit, age).
struct ChannelReadout {
    int indicator = -1, channel = -1;
    QStringList cells;
};

// What the server shows, asked of the model when it needs it.
struct WebPanel {
    QString title;
    int count = 0;
    WebPictures pictures;
    std::function<QString(int indicator)> status;
    // The alarm list's column titles and its rows, newest first; unset: no list.
    std::function<QStringList()> alarmColumns;
    std::function<QList<QStringList>()> alarms;
    // Each row's group: "flood" (an indicator's flood), "in-flood" (one of its alarms) or "".
    std::function<QStringList()> alarmGroups;
    // The overview of every channel and the exceptions (columns, rows worst
    // first); unset: none.
    std::function<QImage()> overview;
    std::function<QStringList()> exceptionColumns;
    std::function<QList<QStringList>()> exceptions;
    // The bars some client has selected, told before pictures of them are drawn.
    std::function<void(int indicator, const std::set<int>& bars)> selections;
    // The page /metrics serves (MetricsPage.h); unset: none.
    std::function<QByteArray()> metrics{};
    // The k-th channel of the overview read out, none past the last; unset: clicks on it are ignored.
    std::function<std::optional<ChannelReadout>(int k)> channel{};
};

class WebServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinToken = 16;        // characters
    static constexpr qint64 kMaxTokenFile = 4096;  // bytes
    static constexpr int kStallMs = 5000;       // a viewer's backlog not out within this: dropped
    static constexpr int kMaxSelectedPerTurn = 4;  // pictures with a bar selected drawn in one turn, in all

    WebServer(const ServeOptions& options, double maxFps, WebPanel panel, QObject* parent = nullptr);
    ~WebServer() override;

    // Reads the token and TLS files and listens. False, with *error, when it
    // cannot; what the operator should know besides (a token file others can
    // read) in *warnings.
    bool start(QString* error, QStringList* warnings = nullptr);
    // Where it listens, e.g. "http://127.0.0.1:8080/".
    QString url() const;
    quint16 port() const { return port_; }
    // True when the traffic is in the clear on an address other than loopback.
    bool plainTextOnNetwork() const;

    // The indicator has been redrawn: its frame goes out at the next turn.
    void pictureChanged(int indicator);
    // One more indicator after the others (a split section's, made as its
    // first channel came): its frames and status line go out like theirs.
    void indicatorAdded();
    // The alarm list has changed: it goes out within a period, not only with the next tick.
    void alarmsChanged();
    // The overview has changed: its picture goes out at the next turn.
    void overviewChanged();

    // A frame of the overview carries this in place of an indicator's index.
    static constexpr quint32 kOverviewIndex = 0xFFFFFFFF;
    // The exceptions the status message lists at most.
    static constexpr int kExceptionsSent = 100;

signals:
    // A line for the operator's log (wrong tokens, at most one a minute).
    void problemLine(const QString& line);

private:
    struct Frame {
        quint64 serial = 0;  // 0: none yet
        QImage image;
        QByteArray message;  // index, time, PNG: sent as it is to every client
        quint64 base = 0;    // of a frame with a bar selected: the serial of the shared one it is drawn after
    };
    struct Client {
        WebSocket* socket;
        std::vector<quint64> sent;  // the serial of each indicator's frame it has
        std::vector<int> selected;  // each indicator's bar it clicked; -1: none
        quint64 statusSent = 0;
        qint64 backlogSince = 0;  // since when it has had bytes waiting; 0: none
        quint64 overviewSent = 0;
        bool wantsOverview = false;  // it asked for the overview's picture
        int readChannel = -1;        // the overview's channel it clicked, read out to it; -1: none
        quint64 readoutSent = 0;     // the status serial its readout went out with
        bool readoutDue = false;     // a click's readout (or its end) not yet sent
    };
    enum class Access { Granted, Refused, WrongToken, Locked };

    bool readToken(QString* error, QStringList* warnings);
    bool readTls(QString* error);
    Access access(const HttpRequest& request) const;
    int hostRefusal(const QByteArray& host, const QHostAddress& local) const;
    bool sameOrigin(const HttpRequest& request) const;
    bool takesBody(const HttpRequest& head) const;
    std::optional<HttpAnswer> refuseBody(const HttpRequest& head) const;
    void answer(const HttpRequest& request, const HttpFront::Reply& reply);
    HttpAnswer login(const HttpRequest& request, bool* wrong);
    void finish(HttpAnswer& a) const;
    QByteArray cookieName() const;
    void acceptSocket(WebSocket* socket);
    void refuse(WebSocket* socket, int code, const QString& reason, int lingerMs = 5000);
    void dropStalled();
    void schedule();
    void scheduleAt(qint64 due);
    void flush();
    void forgetPictures();
    void tick();
    void buildStatus();
    void deliver(Client& client);
    void encode(Frame& frame, int indicator, QImage image, qint64 timeMs);
    bool drawSelections();
    void encodeSelected(std::size_t indicator, int bar, QImage image, qint64 timeMs);
    const Frame* frameFor(const Client& client, std::size_t indicator) const;
    void clicked(Client& client, const QByteArray& message);
    void clickedOverview(Client& client, const QJsonValue& x, const QJsonValue& y);
    QByteArray readout(const Client& client) const;
    Client* find(WebSocket* socket);

    ServeOptions options_;
    WebPanel panel_;
    HttpFront front_;
    Sessions sessions_;
    LoginBrake brake_;
    int periodMs_;
    QByteArray token_;  // empty: none asked for
    bool tls_ = false;
    quint16 port_ = 0;
    std::vector<Frame> frames_;
    std::vector<std::map<int, Frame>> selections_;  // each indicator's frames with a bar selected, by bar
    std::vector<bool> dirty_;
    Frame overview_;
    bool overviewDirty_ = true;
    quint64 serial_ = 0;
    QByteArray status_;  // the latest status message
    quint64 statusSerial_ = 0;
    qint64 lastStatusMs_ = 0;
    bool statusDirty_ = false;
    qint64 lastPushMs_ = 0;        // the last turn that brought a new shared picture
    qint64 lastSelectionsMs_ = 0;  // the last turn that drew a picture with a bar selected
    std::size_t selectionCursor_ = 0;  // where the next turn's pictures with a bar selected start
    std::set<std::pair<std::size_t, int>> encoding_;  // (indicator, bar) of the pictures being encoded
    QTimer flushTimer_, tickTimer_;
    std::vector<std::unique_ptr<Client>> clients_;
};

// The web view of this window, listening and fed by its redraws; nothing
// (and no *error) when none is asked for, nothing with *error when it cannot listen.
// Serves the model with these pictures, as the options ask (nothing without
// --serve), told of every frame and alarm; nothing, with *error, when it cannot.
std::unique_ptr<WebServer> servePanel(PanelModel& model, WebPictures pictures, const ViewOptions& options,
                                      QString* error, QStringList* warnings = nullptr);

}  // namespace tolvar::view
