#pragma once
// Small random ditch forests for the planner's tests: the analysed network
// written by the culvert tools' fixture (culverts at every ditch end, CULV,
// SEDPROD, SED), and a sediment model whose delivery potential takes a few
// values by place, so that placements below change what those above gain.

#include <random>
#include <string>
#include <vector>

#include "plan/PlanNetwork.h"
#include "tests/tools/CulvertToolsFixture.h"

namespace plan_test {

// A forest on a jittered grid of junctions: every junction reached drains to
// the neighbour it was reached from, at most three into one, some segments bend.
inline culvert_test::NetworkOptions RandomForest(std::mt19937& rng, int cols, int rows, double cell) {
    std::uniform_int_distribution<int> jitter(-12, 12);
    std::vector<host::Point> node(static_cast<size_t>(cols * rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            node[static_cast<size_t>(r * cols + c)] = {60.0 + c * cell + jitter(rng), 60.0 + r * cell + jitter(rng)};
    std::vector<int> reached(node.size(), 0), inflow(node.size(), 0);
    std::vector<int> frontier;
    const int outlets = std::uniform_int_distribution<int>(1, 2)(rng);
    for (int k = 0; k < outlets; ++k) {
        const int i = std::uniform_int_distribution<int>(0, static_cast<int>(node.size()) - 1)(rng);
        if (reached[static_cast<size_t>(i)]) continue;
        reached[static_cast<size_t>(i)] = 1;
        frontier.push_back(i);
    }
    std::vector<std::pair<int, int>> edges;
    while (!frontier.empty()) {
        const size_t pick = std::uniform_int_distribution<size_t>(0, frontier.size() - 1)(rng);
        const int at = frontier[pick];
        std::vector<int> open;
        const int r = at / cols, c = at % cols;
        for (const int n : {c > 0 ? at - 1 : -1, c + 1 < cols ? at + 1 : -1, r > 0 ? at - cols : -1,
                            r + 1 < rows ? at + cols : -1}) {
            if (n >= 0 && !reached[static_cast<size_t>(n)]) open.push_back(n);
        }
        if (open.empty() || inflow[static_cast<size_t>(at)] == 3) {
            frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(pick));
            continue;
        }
        const int up = open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(rng)];
        reached[static_cast<size_t>(up)] = 1;
        ++inflow[static_cast<size_t>(at)];
        edges.emplace_back(up, at);
        frontier.push_back(up);
    }
    std::shuffle(edges.begin(), edges.end(), rng);
    culvert_test::NetworkOptions o;
    std::uniform_real_distribution<double> sed(0.5, 3.0);
    for (const auto& [from, to] : edges) {
        const host::Point a = node[static_cast<size_t>(from)], b = node[static_cast<size_t>(to)];
        std::string text = std::to_string(static_cast<int>(a.X)) + " " + std::to_string(static_cast<int>(a.Y));
        if (std::bernoulli_distribution(0.4)(rng)) {
            text += ", " + std::to_string(static_cast<int>((a.X + b.X) / 2) + jitter(rng)) + " " +
                    std::to_string(static_cast<int>((a.Y + b.Y) / 2) + jitter(rng));
        }
        text += ", " + std::to_string(static_cast<int>(b.X)) + " " + std::to_string(static_cast<int>(b.Y));
        o.Roads.push_back(text);
        o.SedProd.push_back(sed(rng));
    }
    o.DelPot = 0.6;
    return o;
}

// A delivery potential in four classes by place.
inline double ClassedDelivery(const host::Point& p) {
    static constexpr double kClasses[] = {0.1, 0.35, 0.6, 0.85};
    const int cls = (static_cast<int>(p.X / 37.0) + 2 * static_cast<int>(p.Y / 53.0)) % 4;
    return kClasses[cls];
}

inline plan::DeliveryFn Delivery() {
    return [](const std::vector<host::Point>& points) {
        std::vector<double> out;
        for (const host::Point& p : points) out.push_back(ClassedDelivery(p));
        return out;
    };
}

}  // namespace plan_test
