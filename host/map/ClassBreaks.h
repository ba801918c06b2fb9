#pragma once
// Classes of a numeric field for a map legend: by quantiles (about as many
// features in each class) or by natural breaks (Jenks: the classes whose
// values lie closest together, the least sum of squared deviations from the
// class means), with zero as a class of its own, before the others (a culvert
// that receives no sediment should not look like one that receives a little).
// Used wherever culverts are drawn by their sediment: the desktop's map and
// the styles written into the results.
//
// The bins are contiguous: a value belongs to the first bin whose upper bound
// it does not exceed, and the lower bound of each bin is the upper bound of
// the one before (the first takes the smallest value). Each label shows the
// smallest and the largest value of its class, all with the same number of
// decimals and the unit: "0.004 – 12.500 t/yr".

#include <string>
#include <vector>

namespace host {

enum class ClassMethod { Quantiles, NaturalBreaks };

struct ClassBin {
    double lower;       // the first class: its smallest value; a later one: the previous upper
    double upper;       // the largest value of the class
    std::string label;  // "0.125 – 3.500 t/yr"
    bool zero;          // the class of the values equal to 0
};

// Up to `count` classes of the values (NaN left out), the zero class, when a
// value is 0, counted among them; fewer when the values hold fewer distinct
// numbers. Natural breaks are computed exactly for up to 3000 values; a
// larger set is classed on 3000 evenly spaced order statistics. No values: no
// classes. `decimals` (0 to 10) sets the labels' precision; an empty unit
// leaves it out.
[[nodiscard]] std::vector<ClassBin> ComputeClasses(std::vector<double> values, ClassMethod method, int count,
                                                   int decimals, const std::string& unit);

// The index of the bin a value falls in; -1 when there are no bins or the
// value is NaN. Values above the last bound go to the last bin, below the
// first to the first (the zero bin takes exactly 0 only).
[[nodiscard]] int ClassOf(const std::vector<ClassBin>& bins, double value);

// The upper bounds of the natural-breaks classes of sorted values (at most
// `count` classes, fewer when there are fewer distinct values).
[[nodiscard]] std::vector<double> JenksBreaks(const std::vector<double>& sorted, int count);

}  // namespace host
