#pragma once

// Mutations of seed inputs for the tests that run a fuzz bed in every test run: a fixed random
// seed gives every run the same series.

#include <QByteArray>
#include <QList>

#include <random>

namespace seedmutations {

// One to four steps: a byte changed, a token put in, a piece taken out, a piece repeated, a splice
// with another seed, or the input cut short.
inline QByteArray mutate(QByteArray input, const QList<QByteArray>& seeds, const QList<QByteArray>& tokens,
                         std::mt19937& random)
{
    const auto below = [&](qsizetype n) { return n <= 0 ? 0 : qsizetype(random() % quint64(n)); };
    const int steps = 1 + int(random() % 4);
    for (int step = 0; step < steps; ++step) {
        switch (random() % 6) {
        case 0: // a byte changed
            if (!input.isEmpty())
                input[below(input.size())] = char(random());
            break;
        case 1: // a token put in
            input.insert(below(input.size() + 1), tokens.at(below(tokens.size())));
            break;
        case 2: // a piece taken out
            if (!input.isEmpty()) {
                const qsizetype at = below(input.size());
                input.remove(at, 1 + below(qMin<qsizetype>(64, input.size() - at)));
            }
            break;
        case 3: // a piece repeated
            if (!input.isEmpty()) {
                const qsizetype at = below(input.size());
                const QByteArray piece = input.mid(at, 1 + below(64));
                input.insert(at, piece.repeated(1 + below(8)));
            }
            break;
        case 4: { // spliced with another seed
            const QByteArray& other = seeds.at(below(seeds.size()));
            input = input.left(below(input.size() + 1)) + other.mid(below(other.size() + 1));
            break;
        }
        default: // cut short
            input.truncate(below(input.size() + 1));
            break;
        }
    }
    return input;
}

// The element marks of the XML encoding, for every series whose inputs are property lists.
inline const QList<QByteArray>& plistMarkTokens()
{
    static const QList<QByteArray> marks = {"<dict>",  "</dict>",  "<array>",   "</array>",  "<key>",
                                            "</key>",  "<string>", "</string>", "<integer>", "</integer>",
                                            "<real>",  "</real>",  "<date>",    "</date>",   "<data>",
                                            "</data>", "<true/>",  "<false/>",  "<dict/>",   "<array/>"};
    return marks;
}

} // namespace seedmutations
