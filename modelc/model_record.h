// The parsed model and its expression trees, shared by the front end and the writers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Limits of the model language: the record holds at most this many entries.
inline constexpr int max_variables = 1000;
inline constexpr int max_equations = 1000;
inline constexpr int max_parameters = 1100;

// Node type codes. The underlying integer is kept so that any code, also one outside 0..5, can be
// represented and met by the walkers' invalid-node rule.
enum class node_type : std::int32_t {
  CONSTANT = 0,
  PARAMETER = 1,
  VARIABLE = 2,
  SUM = 3,
  PRODUCT = 4,
  POWER = 5,
};

// One node of an expression tree. Only the fields of the node's type carry meaning; the others keep
// their neutral values. SUM, PRODUCT and POWER own both children (for POWER, left is the base and
// right the exponent); no subtree is ever shared, a factor needed twice is copied with copy_subtree.
struct expr_node {
  expr_node() = default;
  // Releases the whole subtree without recursion, so that a tree of any depth can be released.
  ~expr_node();
  expr_node(const expr_node&) = delete;
  expr_node& operator=(const expr_node&) = delete;

  node_type type = node_type::CONSTANT;
  double value = 0.0;       // CONSTANT
  std::string name;         // PARAMETER, VARIABLE: the node's own copy
  std::int32_t offset = 0;  // VARIABLE: 0 current value, -k lag k, +k lead k
  std::int32_t elag = 0;    // VARIABLE: 1 when made by the ELAG operator
  std::unique_ptr<expr_node> left;
  std::unique_ptr<expr_node> right;
};

using node_ptr = std::unique_ptr<expr_node>;

// The two sides of one equation.
struct equation_sides {
  node_ptr lhs;
  node_ptr rhs;
};

// The parsed model. neq also serves as the number of declared variables: the front end only hands on
// a model that declares exactly as many variables as it has equations.
struct model_record {
  std::array<std::string, max_variables> endog;     // declared variables, in declaration order
  std::array<std::int32_t, max_variables> delay{};  // integer written after the name, 0 when none
  std::array<std::int32_t, max_variables> vtype{};  // 0 _DATA or none, 1 _NOTD, 2 _DTRM
  std::int32_t neq = 0;
  std::int32_t nlag = 0;
  std::int32_t nlead = 0;
  std::array<std::int32_t, max_equations> eqtype{};  // 1 IMPOSED, 0 STOCH or none
  std::array<std::string, max_equations> eqname;
  std::array<equation_sides, max_equations> equations;
  std::string modname;  // as written after MODEL, case kept
  std::int32_t np = 0;
  std::array<std::string, max_parameters> param;  // in order of first appearance
};

// Node constructors. A node that cannot be acquired ends the program (exit status 1) after
// print_internal_error(2). The constructors never look at the children they are given.
node_ptr make_constant_node(double value);
node_ptr make_parameter_node(std::string_view name);
node_ptr make_variable_node(std::string_view name, std::int32_t offset, std::int32_t elag);
node_ptr make_sum_node(node_ptr left, node_ptr right);
node_ptr make_product_node(node_ptr left, node_ptr right);
node_ptr make_power_node(node_ptr base, node_ptr exponent);

// A new tree equal to the given one and sharing nothing with it; none for none.
node_ptr copy_subtree(const expr_node* root);

// 0-based position of the first of the first count names equal to name (case-sensitive), -1 if none.
int find_name(const std::string names[], int count, std::string_view name);

// Writes "ERROR: ", the text for the code and a line feed to standard error; does not end the program.
void print_internal_error(int code);

// The rule for a node whose type is none of the six: writes "In <routine>:" to standard error, then
// print_internal_error(1). The caller then abandons that subtree.
void report_invalid_node(const char* routine);

// True when the node's type is one of the six codes.
bool is_valid_node_type(node_type type);

// What a tree walk does after visiting a node.
enum class walk_step {
  descend,  // visit the node's children, left subtree first
  skip,     // go on without its children
  stop,     // end the walk
};

// Visits the nodes of a tree in pre-order, the left subtree before the right one. The walk keeps its
// own list of pending nodes instead of recursing, so no depth of tree can exhaust the call stack; every
// walker of the translator is written this way. Returns false when visit stopped the walk.
template <class Visit>
bool walk_tree(const expr_node* root, Visit visit) {
  std::vector<const expr_node*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    const expr_node* node = pending.back();
    pending.pop_back();
    switch (visit(*node)) {
      case walk_step::stop: return false;
      case walk_step::skip: break;
      case walk_step::descend:
        if (node->right) pending.push_back(node->right.get());
        if (node->left) pending.push_back(node->left.get());
        break;
    }
  }
  return true;
}
