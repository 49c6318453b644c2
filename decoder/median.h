// The median, the decoder's one robust measure of the middle: the noise of
// the edges is a median absolute deviation (MAD) scaled to a standard
// deviation, so that a few clicks or dropouts among thousands of edges do
// not count.
#ifndef DECODER_MEDIAN_H
#define DECODER_MEDIAN_H

#include <algorithm>
#include <vector>

// A normal distribution's standard deviation is 1.4826 times its MAD.
constexpr double MAD_TO_SIGMA = 1.4826;

// The median of `v` (of an even count, the upper of the two middle values),
// found in linear time; the order of `v` changes. `v` must not be empty.
template <class T>
T median_of(std::vector<T> &v)
{
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    return v[mid];
}

// The median of three values, without reordering anything.
inline double median_of_three(double a, double b, double c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

#endif
