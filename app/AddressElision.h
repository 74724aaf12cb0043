#pragma once
// How a friend's address too long for its room is cut: the host stays readable, the middle of
// the path goes first, and the file name at the end is kept as far as room allows.

#include <QString>

class QFontMetricsF;

namespace AddressElision {

// `address` as it shows in `room` pixels of `metrics`' font:
//  1. whole, when it fits;
//  2. the scheme and host and the file name whole, the folders between them cut in their middle
//     ("http://www.example.net/~a…ud/ZoziRuva.txt", down to "http://www.example.net/…/ZoziRuva.txt");
//  3. then the file name cut at its end ("http://www.example.net/…/Zozi…");
//  4. then the host alone ("http://www.example.net/…");
//  5. then the host cut at its end ("http://www.exa…"); empty when not even the ellipsis fits.
// The host is what comes before the first "/" after the scheme's "://" (or from the start, for
// an address without one); the file name what follows the last "/" before a "?" or "#". A text
// without a path is cut at its end. Cuts fall between characters as the reader sees them
// (grapheme clusters).
QString elide(const QString &address, const QFontMetricsF &metrics, int room);

} // namespace AddressElision
