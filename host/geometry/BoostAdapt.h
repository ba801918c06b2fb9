#pragma once
// Registers host::Point as a Boost.Geometry point, so that Boost.Geometry's
// algorithms and its rtree work on it directly. Include this header rather than
// registering the type again: a second registration does not compile.

// Boost 1.74 still includes headers of its own that it has deprecated; under
// C++20 they print a note on every file that includes Boost.Geometry.
#ifndef BOOST_ALLOW_DEPRECATED_HEADERS
#define BOOST_ALLOW_DEPRECATED_HEADERS
#endif

#include <boost/geometry/core/access.hpp>
#include <boost/geometry/core/coordinate_dimension.hpp>
#include <boost/geometry/core/coordinate_system.hpp>
#include <boost/geometry/core/coordinate_type.hpp>
#include <boost/geometry/core/cs.hpp>
#include <boost/geometry/core/tag.hpp>
#include <boost/geometry/core/tags.hpp>
#include <boost/geometry/geometries/register/point.hpp>

#include "host/geometry/Geometry.h"

BOOST_GEOMETRY_REGISTER_POINT_2D(host::Point, double, boost::geometry::cs::cartesian, X, Y)
