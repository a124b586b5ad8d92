#include "model_checks.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool is_sum(const node_ptr& node) { return node && node->type == node_type::SUM; }

// The product of two expanded factors, multiplied out. The factors are already expanded, so only
// the sums at their tops are taken apart; nothing is expanded twice, and the work is linear in the
// size of the result. Each pending task is a pair of factors and the place where their product goes.
// The sum nodes taken apart are released; their operands live on in the result.
node_ptr distribute(node_ptr left, node_ptr right) {
  struct task {
    node_ptr left;
    node_ptr right;
    node_ptr* slot;
  };
  node_ptr result;
  std::vector<task> pending;
  pending.push_back({std::move(left), std::move(right), &result});
  while (!pending.empty()) {
    task t = std::move(pending.back());
    pending.pop_back();
    const bool left_is_sum = is_sum(t.left), right_is_sum = is_sum(t.right);
    if (!left_is_sum && !right_is_sum) {
      *t.slot = make_product_node(std::move(t.left), std::move(t.right));
      continue;
    }
    // The tasks are taken from the end of the list: the first product is pushed last.
    if (left_is_sum && right_is_sum) {
      // (a + b)(c + d) = (ac + ad) + (bc + bd)
      node_ptr a = std::move(t.left->left), b = std::move(t.left->right);
      node_ptr c = std::move(t.right->left), d = std::move(t.right->right);
      node_ptr a_copy = copy_subtree(a.get()), c_copy = copy_subtree(c.get());
      node_ptr b_copy = copy_subtree(b.get()), d_copy = copy_subtree(d.get());
      *t.slot = make_sum_node(make_sum_node(nullptr, nullptr), make_sum_node(nullptr, nullptr));
      expr_node& first = *(*t.slot)->left;
      expr_node& second = *(*t.slot)->right;
      pending.push_back({std::move(b_copy), std::move(d_copy), &second.right});
      pending.push_back({std::move(b), std::move(c_copy), &second.left});
      pending.push_back({std::move(a_copy), std::move(d), &first.right});
      pending.push_back({std::move(a), std::move(c), &first.left});
    } else if (left_is_sum) {
      // (a + b)R = aR + bR
      node_ptr right_copy = copy_subtree(t.right.get());
      *t.slot = make_sum_node(nullptr, nullptr);
      pending.push_back({std::move(t.left->right), std::move(right_copy), &(*t.slot)->right});
      pending.push_back({std::move(t.left->left), std::move(t.right), &(*t.slot)->left});
    } else {
      // L(c + d) = Lc + Ld
      node_ptr left_copy = copy_subtree(t.left.get());
      *t.slot = make_sum_node(nullptr, nullptr);
      pending.push_back({std::move(left_copy), std::move(t.right->right), &(*t.slot)->right});
      pending.push_back({std::move(t.left), std::move(t.right->left), &(*t.slot)->left});
    }
  }
  return result;
}

}  // namespace

node_ptr expand_subtree(node_ptr root) {
  // A node is visited twice: first to put its children in the list, then, once both are expanded,
  // to multiply out a product.
  struct visit {
    node_ptr* slot;
    bool children_expanded;
  };
  std::vector<visit> pending{{&root, false}};
  while (!pending.empty()) {
    const visit v = pending.back();
    pending.pop_back();
    node_ptr& node = *v.slot;
    if (!node) continue;
    switch (node->type) {
      case node_type::CONSTANT:
      case node_type::PARAMETER:
      case node_type::VARIABLE:
      case node_type::POWER: break;
      case node_type::SUM:
      case node_type::PRODUCT:
        if (!v.children_expanded) {
          pending.push_back({v.slot, true});
          pending.push_back({&node->right, false});
          pending.push_back({&node->left, false});
        } else if (node->type == node_type::PRODUCT && (is_sum(node->left) || is_sum(node->right))) {
          node = distribute(std::move(node->left), std::move(node->right));
        }
        break;
      default:
        report_invalid_node("expand_subtree");
        node.reset();
        break;
    }
  }
  return root;
}

void expand_model(model_record& record) {
  for (int e = 0; e < record.neq; ++e) {
    equation_sides& sides = record.equations[e];
    sides.lhs = expand_subtree(std::move(sides.lhs));
    sides.rhs = expand_subtree(std::move(sides.rhs));
  }
}

int count_variables(const expr_node* root) {
  int count = 0;
  walk_tree(root, [&count](const expr_node& node) {
    switch (node.type) {
      case node_type::VARIABLE: ++count; return walk_step::skip;
      case node_type::CONSTANT:
      case node_type::PARAMETER: return walk_step::skip;
      case node_type::SUM:
      case node_type::PRODUCT:
      case node_type::POWER: return walk_step::descend;
    }
    report_invalid_node("count_variables");
    return walk_step::skip;
  });
  return count;
}

int power_error_check(const expr_node* root) {
  int count = 0;
  walk_tree(root, [&count](const expr_node& node) {
    switch (node.type) {
      case node_type::CONSTANT:
      case node_type::PARAMETER:
      case node_type::VARIABLE: return walk_step::skip;
      case node_type::SUM:
      case node_type::PRODUCT: return walk_step::descend;
      case node_type::POWER:
        count += count_variables(node.left.get()) + count_variables(node.right.get());
        return walk_step::skip;
    }
    report_invalid_node("power_error_check");
    return walk_step::skip;
  });
  return count;
}

int product_error_check(const expr_node* root) {
  // The result of a sum is not the sum of its children's results, so the children are evaluated
  // first: a node is visited once to list its children and once more to combine their results.
  struct visit {
    const expr_node* node;
    bool children_done;
  };
  std::vector<visit> pending{{root, false}};
  std::vector<int> results;
  while (!pending.empty()) {
    const visit v = pending.back();
    pending.pop_back();
    const expr_node* node = v.node;
    if (node == nullptr) {
      results.push_back(0);
      continue;
    }
    switch (node->type) {
      case node_type::CONSTANT:
      case node_type::PARAMETER: results.push_back(0); break;
      case node_type::VARIABLE: results.push_back(1); break;
      case node_type::POWER:
        results.push_back(count_variables(node->left.get()) + count_variables(node->right.get()));
        break;
      case node_type::SUM:
      case node_type::PRODUCT: {
        if (!v.children_done) {
          pending.push_back({node, true});
          pending.push_back({node->right.get(), false});
          pending.push_back({node->left.get(), false});
          break;
        }
        const int b = results.back();
        results.pop_back();
        const int a = results.back();
        results.pop_back();
        if (node->type == node_type::PRODUCT)
          results.push_back(a + b);
        else  // a term without a variable marks an additive constant
          results.push_back(a == 0 || b == 0 ? 2 : std::max(a, b));
        break;
      }
      default:
        report_invalid_node("product_error_check");
        results.push_back(0);
        break;
    }
  }
  return results.back();
}

int check_errors(const model_record& record) {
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

void report_error_count(int errors) {
  if (errors == 0) {
    std::fputs("No errors found.\n", stderr);
    return;
  }
  std::fprintf(stderr, "%d error", errors);
  if (errors > 1) std::fputs("s", stderr);
  std::fputs(" found.\n", stderr);
}
