/*
 * Fills a model record directly, doing by hand what the parser's actions do from a file. Short
 * local builders wrap the node constructors so that each equation reads as one nested expression,
 * and every subtree is moved into its parent. Counts, names and trees are written independently
 * here, so a change to one has to be carried into the others.
 */
#include "sample_model.h"

#include <string_view>

namespace {

node_ptr c(double value) { return make_constant_node(value); }
node_ptr p(std::string_view name) { return make_parameter_node(name); }
node_ptr v(std::string_view name) { return make_variable_node(name, 0, 0); }
node_ptr lag(std::string_view name) { return make_variable_node(name, -1, 0); }
node_ptr lead(std::string_view name) { return make_variable_node(name, 1, 0); }
node_ptr elag(std::string_view name) { return make_variable_node(name, -1, 1); }
node_ptr sum(node_ptr a, node_ptr b) { return make_sum_node(std::move(a), std::move(b)); }
node_ptr times(node_ptr a, node_ptr b) { return make_product_node(std::move(a), std::move(b)); }
node_ptr power(node_ptr a, node_ptr b) { return make_power_node(std::move(a), std::move(b)); }
// Differences are written sum(a, minus(b)), the shape difference_node gives. Unlike negation_node
// it folds no constant.
node_ptr minus(node_ptr a) { return times(c(-1.0), std::move(a)); }

void set_equation(model_record& r, int e, std::string_view name, int type, node_ptr lhs, node_ptr rhs) {
  r.eqname[e] = name;
  r.eqtype[e] = type;
  r.equations[e].lhs = std::move(lhs);
  r.equations[e].rhs = std::move(rhs);
}

}  // namespace

model_record& build_sample_model(model_record& r) {
  struct declared {
    const char* name;
    int delay;
    int vtype;
  };
  // Name, delay, vtype. The position is the variable's index, and there must be as many variables
  // as equations.
  const declared variables[] = {{"PI", 1, 0}, {"WDOT", 1, 1}, {"RHO", 0, 1}, {"V", 1, 1}, {"F", 0, 0}, {"ONE", 1, 2}};
  int n = 0;
  for (const declared& d : variables) {
    r.endog[n] = d.name;
    r.delay[n] = d.delay;
    r.vtype[n] = d.vtype;
    ++n;
  }
  r.modname = "PLOVMOD";
  r.neq = 6;
  // Must equal the largest offsets used in the trees below, here -1 and +1.
  r.nlag = 1;
  r.nlead = 1;
  const char* parameters[] = {"LAMBDA", "CRHO", "RHOBAR", "ALPHAPI", "PIBAR"};
  r.np = 5;
  for (int l = 0; l < r.np; ++l) r.param[l] = parameters[l];

  // ONE = ONE(-1) carries a constant forward; later equations multiply RHOBAR or PIBAR by ONE
  // where they stand as a constant term.
  set_equation(r, 0, "CONST", 1, v("ONE"), lag("ONE"));
  set_equation(r, 1, "PIDEF", 1, v("PI"),
               sum(times(sum(c(1.0), minus(p("LAMBDA"))), lag("PI")), times(p("LAMBDA"), v("WDOT"))));
  // WDOT = (1 - LAMBDA)*WDOT(+1) + LAMBDA*(PI - CRHO*(RHO - RHOBAR*ONE)).
  set_equation(r, 2, "WAGINFL", 0, v("WDOT"),
               sum(times(sum(c(1.0), minus(p("LAMBDA"))), lead("WDOT")),
                   times(p("LAMBDA"),
                         sum(v("PI"), minus(times(p("CRHO"), sum(v("RHO"), minus(times(p("RHOBAR"), v("ONE"))))))))));
  set_equation(r, 3, "REALR", 1, sum(lead("RHO"), minus(v("RHO"))),
               times(p("RHOBAR"), sum(sum(v("RHO"), minus(v("F"))), lead("PI"))));
  // V(+1) - V = RHOBAR*V - ((F - PI(+1)) - RHOBAR*ONE).
  set_equation(
      r, 4, "RELCP", 1, sum(lead("V"), minus(v("V"))),
      sum(times(p("RHOBAR"), v("V")), minus(sum(sum(v("F"), minus(lead("PI"))), minus(times(p("RHOBAR"), v("ONE")))))));
  set_equation(r, 5, "REACTION", 0, sum(v("F"), minus(lag("F"))),
               times(p("ALPHAPI"), sum(elag("PI"), minus(times(p("PIBAR"), v("ONE"))))));

  // Built from the inside out: nested is C + D*(E + F*(M + N*(O + P*(Q + R)))), and the whole is
  // A*(B*nested + G*(H*(I*(J + K))^2 + L)).
  node_ptr innermost = sum(v("Q"), v("R"));
  node_ptr nested = sum(
      v("C"),
      times(v("D"),
            sum(v("E"), times(v("F"), sum(v("M"), times(v("N"), sum(v("O"), times(v("P"), std::move(innermost)))))))));
  node_ptr squared = power(times(v("I"), sum(v("J"), v("K"))), c(2.0));
  node_ptr test_expression = times(
      v("A"), sum(times(v("B"), std::move(nested)), times(v("G"), sum(times(v("H"), std::move(squared)), v("L")))));
  // Index 6 lies just past neq = 6, so a loop over neq equations does not reach it.
  r.equations[6].lhs = std::move(test_expression);
  r.equations[6].rhs = c(0.0);
  return r;
}
