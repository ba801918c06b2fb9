#pragma once
// Classes of a numeric field for a map legend: quantiles or natural breaks,
// with zero as a class of its own (a culvert that receives no sediment should
// not look like one that receives a little), labels in one precision with the
// unit. Used wherever culverts are drawn by their sediment.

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

// Up to `count` classes of the values (NaN left out), the zero class counted
// among them; fewer when the values have fewer distinct numbers. Bins are in
// ascending order and every value from the smallest up falls in exactly one:
// the first bin holds lower <= v <= upper, a later one lower < v <= upper.
// Labels show each class's smallest and largest value. No values: no classes.
std::vector<ClassBin> ComputeClasses(std::vector<double> values, ClassMethod method, int count, int decimals,
                                     const std::string& unit);

}  // namespace host
