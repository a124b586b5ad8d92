// Node constructors, deep copies, the name search, the internal-error lines and the rule for a node
// of another type.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>

#include "model_checks.h"
#include "modelc_testing.h"

using namespace modelc_testing;

namespace {

// One tree with all six node types, offsets of both signs and the ELAG mark both set and clear, so
// that a field lost in copying shows up in tree_text.
node_ptr sample_tree() {
  return make_sum_node(make_product_node(make_parameter_node("a"), make_variable_node("x", -3, 1)),
                       make_power_node(make_constant_node(0.1), make_variable_node("y", 2, 0)));
}

void collect_nodes(const expr_node* node, std::set<const expr_node*>& nodes) {
  if (node == nullptr) return;
  nodes.insert(node);
  collect_nodes(node->left.get(), nodes);
  collect_nodes(node->right.get(), nodes);
}

node_ptr invalid_node() {
  node_ptr node = make_constant_node(1.0);
  node->type = static_cast<node_type>(9);
  return node;
}

}  // namespace

TEST(ModelRecord, ConstructorsSetTypeAndPayload) {
  node_ptr c = make_constant_node(-2.5);
  EXPECT_EQ(c->type, node_type::CONSTANT);
  EXPECT_EQ(c->value, -2.5);

  std::string name = "alpha";
  node_ptr p = make_parameter_node(name);
  name[0] = 'X';  // the node keeps its own copy
  EXPECT_EQ(p->type, node_type::PARAMETER);
  EXPECT_EQ(p->name, "alpha");

  node_ptr v = make_variable_node("pi", -2, 1);
  EXPECT_EQ(v->type, node_type::VARIABLE);
  EXPECT_EQ(v->name, "pi");
  EXPECT_EQ(v->offset, -2);
  EXPECT_EQ(v->elag, 1);

  // The addresses are taken before the moves, which leave p and c empty. Finding them again in the
  // power node shows that it takes over the nodes instead of copying them.
  expr_node* base = p.get();
  expr_node* exponent = c.get();
  node_ptr power = make_power_node(std::move(p), std::move(c));
  EXPECT_EQ(power->type, node_type::POWER);
  EXPECT_EQ(power->left.get(), base);
  EXPECT_EQ(power->right.get(), exponent);
  // Missing children are accepted; the NodeOfAnotherType test relies on trees with such gaps.
  EXPECT_EQ(make_sum_node(nullptr, nullptr)->type, node_type::SUM);
  EXPECT_EQ(make_product_node(nullptr, nullptr)->type, node_type::PRODUCT);
}

TEST(ModelRecord, CopySubtreeIsEqualAndIndependent) {
  node_ptr original = sample_tree();
  node_ptr copy = copy_subtree(original.get());
  EXPECT_EQ(tree_text(copy.get()), "((a * x@-3E) + (0.10000000000000001 ^ y@2))");

  std::set<const expr_node*> original_nodes, copy_nodes;
  collect_nodes(original.get(), original_nodes);
  collect_nodes(copy.get(), copy_nodes);
  // No address may occur in both sets, so the copy shares no node with the original.
  for (const expr_node* node : copy_nodes) EXPECT_EQ(original_nodes.count(node), 0u);

  original->left->right->offset = 5;
  original->left->left->name = "b";
  // The original is first changed and then destroyed, so a copy that still referred to it would
  // show the new values or read freed nodes.
  original.reset();
  EXPECT_EQ(tree_text(copy.get()), "((a * x@-3E) + (0.10000000000000001 ^ y@2))");
  EXPECT_EQ(copy_subtree(nullptr), nullptr);
}

TEST(ModelRecord, CopiedConstantKeepsItsBits) {
  for (double value :
       {0.1, -0.0, std::numeric_limits<double>::denorm_min(), -1e308, std::numeric_limits<double>::infinity()}) {
    // The temporary node lives until the end of this full expression, so the pointer stays valid
    // while it is being copied.
    node_ptr copy = copy_subtree(make_constant_node(value).get());
    // Comparing bits catches what == would miss: -0.0 equals 0.0, so a lost sign would pass
    // unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(copy->value), std::bit_cast<std::uint64_t>(value));
  }
}

TEST(ModelRecord, FindName) {
  const std::string names[] = {"x", "y", "x", "Z"};
  // Only the first count entries are searched, so a count of 0 finds nothing, and "Z" at index 3
  // is found with a count of 4 but not 3. Of the two "x" entries the first wins. Case and trailing
  // spaces matter.
  EXPECT_EQ(find_name(names, 0, "x"), -1);
  EXPECT_EQ(find_name(names, 4, "x"), 0);
  EXPECT_EQ(find_name(names, 4, "y"), 1);
  EXPECT_EQ(find_name(names, 4, "X"), -1);
  EXPECT_EQ(find_name(names, 4, "z"), -1);
  EXPECT_EQ(find_name(names, 3, "Z"), -1);
  EXPECT_EQ(find_name(names, 4, "Z"), 3);
  EXPECT_EQ(find_name(names, 4, "x "), -1);
}

TEST(ModelRecord, InternalErrorTexts) {
  // The codes 7 and -1, on either side of the known 0 to 2, share one fallback text.
  const std::pair<int, const char*> cases[] = {
      {0, "ERROR: Wrong node type.\n"}, {1, "ERROR: Invalid node type.\n"}, {2, "ERROR: Cannot allocate memory.\n"},
      {7, "ERROR: Erroneous error.\n"}, {-1, "ERROR: Erroneous error.\n"},
  };
  for (const auto& [code, text] : cases) {
    stream_capture err(2);
    print_internal_error(code);
    EXPECT_EQ(err.text(), text) << "code " << code;
  }
}

// Every walker meets a node of another type with its own prefix and abandons that subtree only.
TEST(ModelRecord, NodeOfAnotherType) {
  struct walker_case {
    const char* prefix;
    // Takes the tree by value because expand_subtree consumes it and the power case alters it.
    std::function<void(node_ptr)> walk;
  };
  // The valid left half must still be handled: the copying walkers keep x and leave the right
  // child empty, and count_variables still finds one variable. The power case replaces x with x^2
  // so that there is one error to find there.
  const walker_case cases[] = {
      {"In copy_subtree:",
       [](node_ptr tree) { EXPECT_EQ(tree_text(copy_subtree(tree.get()).get()), "(x@0 + <none>)"); }},
      {"In expand_subtree:",
       [](node_ptr tree) { EXPECT_EQ(tree_text(expand_subtree(std::move(tree)).get()), "(x@0 + <none>)"); }},
      {"In count_variables:", [](node_ptr tree) { EXPECT_EQ(count_variables(tree.get()), 1); }},
      {"In product_error_check:", [](node_ptr tree) { EXPECT_EQ(product_error_check(tree.get()), 2); }},
      {"In power_error_check:",
       [](node_ptr tree) {
         tree->left = make_power_node(make_variable_node("x", 0, 0), make_constant_node(2.0));
         EXPECT_EQ(power_error_check(tree.get()), 1);
       }},
  };
  for (const auto& c : cases) {
    stream_capture err(2);
    c.walk(make_sum_node(make_variable_node("x", 0, 0), invalid_node()));
    // The whole captured text is compared, so the walker must report the bad node exactly once.
    EXPECT_EQ(err.text(), std::string(c.prefix) + "ERROR: Invalid node type.\n");
  }
  EXPECT_FALSE(is_valid_node_type(static_cast<node_type>(6)));
  // Negative numbers must be refused too, so testing against an upper bound alone would not be
  // enough.
  EXPECT_FALSE(is_valid_node_type(static_cast<node_type>(-1)));
  EXPECT_TRUE(is_valid_node_type(node_type::POWER));
}
