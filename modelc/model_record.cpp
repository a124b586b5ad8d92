#include "model_record.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Every node comes from here, so that an acquisition failure is reported the same way everywhere.
node_ptr acquire_node(node_type type)
{
  expr_node* node = new (std::nothrow) expr_node;
  if (node == nullptr) {
    print_internal_error(2);
    std::exit(1);
  }
  node->type = type;
  return node_ptr(node);
}

node_ptr make_inner_node(node_type type, node_ptr left, node_ptr right)
{
  node_ptr node = acquire_node(type);
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

}  // namespace

node_ptr make_constant_node(double value)
{
  node_ptr node = acquire_node(node_type::CONSTANT);
  node->value = value;
  return node;
}

node_ptr make_parameter_node(std::string_view name)
{
  node_ptr node = acquire_node(node_type::PARAMETER);
  node->name = name;
  return node;
}

node_ptr make_variable_node(std::string_view name, std::int32_t offset, std::int32_t elag)
{
  node_ptr node = acquire_node(node_type::VARIABLE);
  node->name = name;
  node->offset = offset;
  node->elag = elag;
  return node;
}

node_ptr make_sum_node(node_ptr left, node_ptr right)
{
  return make_inner_node(node_type::SUM, std::move(left), std::move(right));
}

node_ptr make_product_node(node_ptr left, node_ptr right)
{
  return make_inner_node(node_type::PRODUCT, std::move(left), std::move(right));
}

node_ptr make_power_node(node_ptr base, node_ptr exponent)
{
  return make_inner_node(node_type::POWER, std::move(base), std::move(exponent));
}

node_ptr copy_subtree(const expr_node* root)
{
  if (root == nullptr) return nullptr;
  switch (root->type) {
    case node_type::CONSTANT:
      return make_constant_node(root->value);
    case node_type::PARAMETER:
      return make_parameter_node(root->name);
    case node_type::VARIABLE:
      return make_variable_node(root->name, root->offset, root->elag);
    case node_type::SUM:
    case node_type::PRODUCT:
    case node_type::POWER: {
      node_ptr left = copy_subtree(root->left.get());
      node_ptr right = copy_subtree(root->right.get());
      return make_inner_node(root->type, std::move(left), std::move(right));
    }
  }
  report_invalid_node("copy_subtree");
  return nullptr;
}

int find_name(const std::string names[], int count, std::string_view name)
{
  for (int i = 0; i < count; ++i)
    if (names[i] == name) return i;
  return -1;
}

void print_internal_error(int code)
{
  const char* text = "Erroneous error.";
  switch (code) {
    case 0: text = "Wrong node type."; break;
    case 1: text = "Invalid node type."; break;
    case 2: text = "Cannot allocate memory."; break;
    default: break;
  }
  std::fprintf(stderr, "ERROR: %s\n", text);
}

void report_invalid_node(const char* routine)
{
  std::fprintf(stderr, "In %s:", routine);
  print_internal_error(1);
}

bool is_valid_node_type(node_type type)
{
  const auto code = static_cast<std::int32_t>(type);
  return code >= 0 && code <= 5;
}
