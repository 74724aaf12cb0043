#include "app/AddressElision.h"

#include <QFontMetricsF>
#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// A text and where each of its grapheme clusters begins (and where it ends).
class Clusters
{
public:
    explicit Clusters(const QString &text) : Text(text)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        Bounds << 0;
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            Bounds << at;
        if (Bounds.last() != text.size())
            Bounds << text.size();
    }

    // The first cluster beginning at `position` or after it (by its number).
    qsizetype from(qsizetype position) const
    {
        return std::lower_bound(Bounds.cbegin(), Bounds.cend(), position) - Bounds.cbegin();
    }
    qsizetype count() const { return Bounds.size() - 1; }
    // The text of clusters [first, first + n).
    QString take(qsizetype first, qsizetype n) const { return Text.mid(Bounds[first], Bounds[first + n] - Bounds[first]); }
    // The advance of cluster `at` on its own.
    qreal advance(qsizetype at, const QFontMetricsF &metrics) const
    {
        const qsizetype length = Bounds[at + 1] - Bounds[at];
        return length == 1 ? metrics.horizontalAdvance(Text[Bounds[at]]) : metrics.horizontalAdvance(take(at, 1));
    }

private:
    const QString &Text;
    QList<qsizetype> Bounds;
};

// The largest n in [low, high] for which shown(n), a text that grows with n by the cluster
// added(n), fits `room`; -1 when not even shown(low) does. A first guess sums the clusters' own
// advances, which leave out what shaping does across them (kerning); measured texts decide.
template <typename Shown, typename Added>
qsizetype largest(qsizetype low, qsizetype high, const Shown &shown, const Added &added, const Clusters &clusters,
                  const QFontMetricsF &metrics, int room)
{
    if (low > high)
        return -1;
    const auto fits = [&](qsizetype n) { return metrics.horizontalAdvance(shown(n)) <= room; };
    qreal width = metrics.horizontalAdvance(shown(low));
    if (width > room)
        return -1;
    qsizetype guess = low;
    while (guess < high) {
        width += clusters.advance(added(guess), metrics);
        if (width > room)
            break;
        ++guess;
    }
    // Brackets the answer between a fitting n and a failing one, stepping out from the guess.
    qsizetype fitting = low;
    qsizetype failing = high + 1;
    if (guess == low || fits(guess)) {
        fitting = guess;
        for (qsizetype step = 1; fitting + step <= high; step *= 2) {
            if (!fits(fitting + step)) {
                failing = fitting + step;
                break;
            }
            fitting += step;
        }
    } else {
        failing = guess;
        for (qsizetype step = 1; failing - step > low; step *= 2) {
            if (fits(failing - step)) {
                fitting = failing - step;
                break;
            }
            failing -= step;
        }
    }
    while (failing - fitting > 1) {
        const qsizetype middle = fitting + (failing - fitting) / 2;
        if (fits(middle))
            fitting = middle;
        else
            failing = middle;
    }
    return fitting;
}

} // namespace

namespace AddressElision {

QString elide(const QString &address, const QFontMetricsF &metrics, int room)
{
    const auto fits = [&](const QString &shown) { return metrics.horizontalAdvance(shown) <= room; };
    if (fits(address))
        return address;
    const QString dots = metrics.inFont(QChar(0x2026)) ? QString(QChar(0x2026)) : QStringLiteral("...");
    const Clusters clusters(address);
    // No text shown holds more clusters than its room has pixels (and a pixel more), which
    // bounds what is measured for a very long address.
    const qsizetype most = qsizetype(std::max(room, 0)) + 1;

    const auto endsHost = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'); };
    // The scheme ends at the first "://" when nothing before it could be part of a path.
    qsizetype scheme = address.indexOf(QLatin1String("://"));
    if (scheme > 0 && std::any_of(address.cbegin(), address.cbegin() + scheme, endsHost))
        scheme = -1;
    qsizetype hostEnd = scheme > 0 ? scheme + 3 : 0;
    while (hostEnd < address.size() && !endsHost(address[hostEnd]))
        ++hostEnd;
    if (hostEnd < address.size() && address[hostEnd] == QLatin1Char('/')) {
        const QString head = address.left(hostEnd + 1);
        qsizetype pathEnd = hostEnd + 1;
        while (pathEnd < address.size() && address[pathEnd] != QLatin1Char('?') && address[pathEnd] != QLatin1Char('#'))
            ++pathEnd;
        const qsizetype lastSlash = address.lastIndexOf(QLatin1Char('/'), pathEnd - 1);
        // The folders between the host and the file, their last "/" left out, and the file.
        const qsizetype foldersFirst = clusters.from(hostEnd + 1);
        const qsizetype foldersCount = std::max<qsizetype>(clusters.from(lastSlash) - foldersFirst, 0);
        const qsizetype fileFirst = clusters.from(lastSlash + 1);
        const qsizetype fileCount = clusters.count() - fileFirst;
        const QString file = clusters.take(fileFirst, fileCount);

        // 2. The folders cut in their middle, as many of their clusters kept as room allows,
        //    the first half (rounded up) from their start and the rest from their end.
        if (foldersCount > 0) {
            const auto shown = [&](qsizetype kept) {
                const qsizetype left = (kept + 1) / 2;
                const qsizetype right = kept / 2;
                return head + clusters.take(foldersFirst, left) + dots
                    + clusters.take(foldersFirst + foldersCount - right, right) + QLatin1Char('/') + file;
            };
            // From `kept` to the next: a cluster from the start when `kept` is even, else one
            // from the end.
            const auto added = [&](qsizetype kept) {
                return kept % 2 == 0 ? foldersFirst + kept / 2 : foldersFirst + foldersCount - (kept + 1) / 2;
            };
            const qsizetype kept = largest(0, std::min(foldersCount - 1, most), shown, added, clusters, metrics, room);
            if (kept >= 0)
                return shown(kept);
        }
        // 3. The folders gone, the file name cut at its end.
        const QString gone = foldersCount > 0 ? dots + QLatin1Char('/') : QString();
        const auto cutFile = [&](qsizetype kept) { return head + gone + clusters.take(fileFirst, kept) + dots; };
        const qsizetype kept = largest(1, std::min(fileCount - 1, most), cutFile,
                                       [&](qsizetype n) { return fileFirst + n; }, clusters, metrics, room);
        if (kept >= 0)
            return cutFile(kept);
        // 4. The host alone.
        if (fits(head + dots))
            return head + dots;
    }
    // 5. The text cut at its end.
    const auto cut = [&](qsizetype kept) { return clusters.take(0, kept) + dots; };
    const qsizetype kept = largest(0, std::min(clusters.count() - 1, most), cut, [](qsizetype n) { return n; },
                                   clusters, metrics, room);
    return kept >= 0 ? cut(kept) : QString();
}

} // namespace AddressElision
