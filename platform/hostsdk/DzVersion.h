#pragma once
// Version records and class identifiers of the host SDK, and the SDK version this stand-in offers.
#include <QString>
#include <QUuid>

#include <tuple>

namespace tl::platform {

struct DzVersion
{
    int Major = 0;
    int Minor = 0;
    int Revision = 0;
    int Build = 0;

    [[nodiscard]] QString toString() const
    {
        return QStringLiteral("%1.%2.%3.%4").arg(Major).arg(Minor).arg(Revision).arg(Build);
    }
    friend auto operator<=>(const DzVersion& a, const DzVersion& b)
    {
        return std::tie(a.Major, a.Minor, a.Revision, a.Build) <=> std::tie(b.Major, b.Minor, b.Revision, b.Build);
    }
    friend bool operator==(const DzVersion&, const DzVersion&) = default;
};

/// The SDK a plug-in built against these headers reports, and the newest one a host of this SDK loads.
inline constexpr DzVersion cDzSdkVersion{4, 5, 0, 100};

class DzGuid
{
public:
    DzGuid() = default;
    /// Accepts the identifier with or without braces; a malformed text gives the null identifier.
    [[nodiscard]] static DzGuid fromString(const QString& text)
    {
        DzGuid guid;
        guid.FUuid = QUuid::fromString(text.trimmed());
        return guid;
    }
    [[nodiscard]] bool isNull() const { return FUuid.isNull(); }
    [[nodiscard]] QString toString() const { return FUuid.toString(QUuid::WithoutBraces).toUpper(); }
    friend bool operator==(const DzGuid&, const DzGuid&) = default;

private:
    QUuid FUuid;
};

} // namespace tl::platform
