#include "model_checks.h"

#include <algorithm>
#include <cstdio>

namespace {

bool is_sum(const node_ptr& node)
{
  return node && node->type == node_type::SUM;
}

node_ptr expanded_product(node_ptr left, node_ptr right)
{
  return expand_subtree(make_product_node(std::move(left), std::move(right)));
}

// Distributes an expanded product whose left or right factor (or both) is a sum. The nodes of the
// product and of the sums taken apart are released; their operands live on in the result.
node_ptr distribute(expr_node& product)
{
  node_ptr left = std::move(product.left);
  node_ptr right = std::move(product.right);
  if (is_sum(left) && is_sum(right)) {
    node_ptr a = std::move(left->left), b = std::move(left->right);
    node_ptr c = std::move(right->left), d = std::move(right->right);
    node_ptr a_copy = copy_subtree(a.get()), c_copy = copy_subtree(c.get());
    node_ptr b_copy = copy_subtree(b.get()), d_copy = copy_subtree(d.get());
    node_ptr first = expand_subtree(
        make_sum_node(make_product_node(std::move(a), std::move(c)),
                      make_product_node(std::move(a_copy), std::move(d))));
    node_ptr second = expand_subtree(
        make_sum_node(make_product_node(std::move(b), std::move(c_copy)),
                      make_product_node(std::move(b_copy), std::move(d_copy))));
    return make_sum_node(std::move(first), std::move(second));
  }
  if (is_sum(left)) {
    node_ptr right_copy = copy_subtree(right.get());
    node_ptr first = expanded_product(std::move(left->left), std::move(right));
    node_ptr second = expanded_product(std::move(left->right), std::move(right_copy));
    return make_sum_node(std::move(first), std::move(second));
  }
  node_ptr left_copy = copy_subtree(left.get());
  node_ptr first = expanded_product(std::move(left), std::move(right->left));
  node_ptr second = expanded_product(std::move(left_copy), std::move(right->right));
  return make_sum_node(std::move(first), std::move(second));
}

}  // namespace

node_ptr expand_subtree(node_ptr root)
{
  if (!root) return nullptr;
  switch (root->type) {
    case node_type::CONSTANT:
    case node_type::PARAMETER:
    case node_type::VARIABLE:
    case node_type::POWER:
      return root;
    case node_type::SUM:
      root->left = expand_subtree(std::move(root->left));
      root->right = expand_subtree(std::move(root->right));
      return root;
    case node_type::PRODUCT:
      root->left = expand_subtree(std::move(root->left));
      root->right = expand_subtree(std::move(root->right));
      if (!is_sum(root->left) && !is_sum(root->right)) return root;
      return distribute(*root);
  }
  report_invalid_node("expand_subtree");
  return nullptr;
}

void expand_model(model_record& record)
{
  for (int e = 0; e < record.neq; ++e) {
    equation_sides& sides = record.equations[e];
    sides.lhs = expand_subtree(std::move(sides.lhs));
    sides.rhs = expand_subtree(std::move(sides.rhs));
  }
}

int count_variables(const expr_node* root)
{
  if (root == nullptr) return 0;
  switch (root->type) {
    case node_type::VARIABLE:
      return 1;
    case node_type::CONSTANT:
    case node_type::PARAMETER:
      return 0;
    case node_type::SUM:
    case node_type::PRODUCT:
    case node_type::POWER:
      return count_variables(root->left.get()) + count_variables(root->right.get());
  }
  report_invalid_node("count_variables");
  return 0;
}

int power_error_check(const expr_node* root)
{
  if (root == nullptr) return 0;
  switch (root->type) {
    case node_type::CONSTANT:
    case node_type::PARAMETER:
    case node_type::VARIABLE:
      return 0;
    case node_type::SUM:
    case node_type::PRODUCT:
      return power_error_check(root->left.get()) + power_error_check(root->right.get());
    case node_type::POWER:
      return count_variables(root->left.get()) + count_variables(root->right.get());
  }
  report_invalid_node("power_error_check");
  return 0;
}

int product_error_check(const expr_node* root)
{
  if (root == nullptr) return 0;
  switch (root->type) {
    case node_type::CONSTANT:
    case node_type::PARAMETER:
      return 0;
    case node_type::VARIABLE:
      return 1;
    case node_type::PRODUCT:
      return product_error_check(root->left.get()) + product_error_check(root->right.get());
    case node_type::POWER:
      return count_variables(root->left.get()) + count_variables(root->right.get());
    case node_type::SUM: {
      // A term without a variable marks an additive constant.
      const int a = product_error_check(root->left.get());
      const int b = product_error_check(root->right.get());
      if (a == 0 || b == 0) return 2;
      return std::max(a, b);
    }
  }
  report_invalid_node("product_error_check");
  return 0;
}

int check_errors(const model_record& record)
{
  std::fputs("Checking for errors......\n", stderr);
  int errors = 0;
  for (int e = 0; e < record.neq; ++e) {
    const expr_node* lhs = record.equations[e].lhs.get();
    const expr_node* rhs = record.equations[e].rhs.get();
    if (power_error_check(lhs) > 0 || power_error_check(rhs) > 0) {
      std::fprintf(stderr, "Error in equation #%d: ", e + 1);
      std::fputs("Variables cannot be raised to a power nor ", stderr);
      std::fputs("appear\n                    in an exponent", stderr);
      std::fputs(" or denominator.\n", stderr);
      ++errors;
    }
    if (product_error_check(lhs) > 1 || product_error_check(rhs) > 1) {
      std::fprintf(stderr, "Error in equation #%d: ", e + 1);
      std::fputs("Equation has additive constant or is nonlinear\n", stderr);
      std::fputs("                    in its variables.\n", stderr);
      ++errors;
    }
  }
  return errors;
}

void report_error_count(int errors)
{
  if (errors == 0) {
    std::fputs("No errors found.\n", stderr);
    return;
  }
  std::fprintf(stderr, "%d error", errors);
  if (errors > 1) std::fputs("s", stderr);
  std::fputs(" found.\n", stderr);
}
