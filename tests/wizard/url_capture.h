#pragma once
// Records every URL the program asks the desktop to open, for the schemes
// given, instead of opening it.
#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <vector>

namespace velm::test {

class UrlCapture : public QObject {
    Q_OBJECT
public:
    explicit UrlCapture(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                               QStringLiteral("mailto"), QStringLiteral("file")})
        : schemes_(std::move(schemes)) {
        for (const QString& s : schemes_) QDesktopServices::setUrlHandler(s, this, "Open");
    }
    ~UrlCapture() override {
        for (const QString& s : schemes_) QDesktopServices::unsetUrlHandler(s);
    }
    std::vector<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.push_back(url); }

private:
    QStringList schemes_;
};

}  // namespace velm::test
