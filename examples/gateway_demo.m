function gateway_demo()
% GATEWAY_DEMO  Maximum-likelihood estimation of the built-in model on the bundled example.
%   From a start vector away from the one the data were simulated at, runs Newton's method with
%   a line search on gateway's exact gradient and matrix of second derivatives until the gradient
%   norm is below 1e-6, one line per step. At the estimate it prints the eigenvalues of that
%   matrix, the estimates with their standard errors beside the true values, and the matrix
%   against its central-difference counterpart, with the time each takes. Needs the gateway
%   module on the path.

demo_started = tic;
ex = load_gateway_example();

% The start vector is 5 to 20 per cent off, except for p5 and p6: the data say little about
% these two shock scales (their shocks reach no observed state directly).
start = ex.pval .* [1.15 0.85 1.1 0.9 1 1 0.95 0.9 1.1 0.9 1.2 0.8 0.9 1.15 0.85 0.95]';
gradient_tolerance = 1e-6;
max_newton_steps = 40;

fprintf('Built-in model: %d equations, %d shocks, %d observed states, %d periods, %d parameters.\n\n', ...
        ex.neq, numel(ex.shock_names), size(ex.data, 1), size(ex.data, 2), numel(ex.pval));
fprintf(['Newton''s method with a line search, from a start vector 5 to 20 per cent off the true one,\n' ...
         'until the gradient norm is below %g (at most %d steps). Each line is one call with the\n' ...
         'gradient and the matrix of second derivatives, and its time; length is the multiple of\n' ...
         'the Newton step taken, found by a line search on value-only calls.\n\n'], ...
        gradient_tolerance, max_newton_steps);
[p, g, H, full_seconds, gradient_norms] = newton(ex, start, gradient_tolerance, max_newton_steps);
if isempty(p)
  return
end
if norm(g) < gradient_tolerance
  report_convergence_order(gradient_norms);
end
report_estimates(ex, start, p, H);
compare_with_central_differences(ex, p, H, full_seconds);
fprintf('\nThe demo took %.0f s.\n', toc(demo_started));
end

function [f, g, H, seconds] = evaluate(ex, p, seeds)
% Minus the log-likelihood at p with its derivatives along the rows of seeds (none for a seed
% matrix of zero rows), and the time of the call. gateway prints "likel" and a carriage return
% on every call; capturing that keeps the demo's tables readable.
  started = tic;
  evalc(['[f, g, H] = gateway(p, seeds, seeds, ex.data, ex.endog, ex.observed, ex.errlist, ' ...
         'ex.neq, ex.nlag, ex.nlead, ex.npresample);']);
  seconds = toc(started);
end

function failed = is_failure(f)
% gateway returns 1.0000000000000006e308 with zero derivatives where the model has no unique
% stable solution or the filter fails; no step may go there.
  failed = ~(f < 1e308);
end

function [p, g, H, seconds, gradient_norms] = newton(ex, p, tolerance, max_steps)
  n = numel(p);
  [f, g, H, seconds] = evaluate(ex, p, eye(n));
  if is_failure(f)
    fprintf('gateway fails at the start vector; no estimation.\n');
    p = [];
    return
  end
  gradient_norms = norm(g);
  fprintf('%4s %16s %12s %8s %8s\n', 'step', 'minus loglik', '|gradient|', 'length', 'seconds');
  fprintf('%4d %16.9f %12.4e %8s %8.2f\n', 0, f, norm(g), '', seconds);
  for step = 1:max_steps
    H = (H + H') / 2;
    [direction, is_newton] = descent_direction(g, H);
    t = line_search(ex, p, f, g, H, direction, is_newton);
    if isempty(t)
      fprintf('No decrease along the direction of step %d; stopped.\n', step);
      return
    end
    p = p + t * direction;
    [f, g, H, seconds] = evaluate(ex, p, eye(n));
    if is_failure(f)
      fprintf('gateway fails after step %d; stopped.\n', step);
      p = [];
      return
    end
    gradient_norms(end + 1) = norm(g); %#ok<AGROW>
    fprintf('%4d %16.9f %12.4e %8.4g %8.2f\n', step, f, norm(g), t, seconds);
    if norm(g) < tolerance
      fprintf('Gradient norm below %g after %d steps.\n', tolerance, step);
      return
    end
  end
  fprintf('Stopped at the cap of %d steps with the gradient norm at %.3g.\n', max_steps, norm(g));
end

function [direction, is_newton] = descent_direction(g, H)
% The Newton direction where the matrix of second derivatives is positive definite. Far from the
% optimum it need not be (at this start vector it has two negative eigenvalues), and there the
% Newton direction can point uphill or towards a saddle point, where no line search helps. There
% the eigenvalues are replaced by their absolute values, kept away from zero, which gives a
% descent direction that still follows the curvature of the well-determined directions.
  [R, not_positive_definite] = chol(H);
  is_newton = ~not_positive_definite;
  if is_newton
    direction = -(R \ (R' \ g));
    return
  end
  [V, D] = eig(H);
  lambda = abs(diag(D));
  lambda = max(lambda, 1e-8 * max(lambda));
  direction = -V * ((V' * g) ./ lambda);
end

function t = line_search(ex, p, f, g, H, direction, is_newton)
% Step halving from the full step until the value falls by at least a small fraction of what the
% slope promises (Armijo's condition); a failed call counts as no decrease. When the full step
% falls more than a tenth further than the quadratic model predicts, or the model predicts no
% fall at all (which can happen where the matrix is not positive definite), the step is doubled
% while the value keeps falling: in the long curved valleys of this likelihood that saves a few
% Newton steps. Near the optimum the model is accurate and the full step stands, which keeps the
% convergence quadratic. Once the Newton step promises a fall of less than 1e-11 of the value,
% within a hundred times its rounding noise (some 1e-13 of it), no comparison of values can
% decide, and the full step is taken untested.
  value_only = zeros(0, numel(p));
  slope = g' * direction;
  model = slope + direction' * H * direction / 2;
  t = 1;
  if is_newton && -model < 1e-11 * max(1, abs(f))
    return
  end
  accepted = false;
  for halvings = 0:40
    f_trial = evaluate(ex, p + t * direction, value_only);
    accepted = ~is_failure(f_trial) && f_trial <= f + 1e-4 * t * slope;
    if accepted
      break
    end
    t = t / 2;
  end
  if ~accepted
    t = [];
    return
  end
  if halvings == 0 && (model >= 0 || (f_trial - f) / model > 1.1)
    while true
      f_longer = evaluate(ex, p + 2 * t * direction, value_only);
      if is_failure(f_longer) || f_longer >= f_trial
        break
      end
      t = 2 * t;
      f_trial = f_longer;
    end
  end
end

function report_convergence_order(gradient_norms)
% Quadratic convergence: each step squares the gradient norm up to a bounded factor, so the
% ratio |g(k)| / |g(k-1)|^2 stays of order one while the norm falls by orders of magnitude.
  n = numel(gradient_norms);
  if n < 4
    return
  end
  last = n - 2:n;
  fprintf(['Over the last three steps |gradient| / (previous |gradient|)^2 is%s:\n' ...
           'each squares the gradient norm up to a bounded factor, the quadratic convergence of\n' ...
           'Newton''s method with exact second derivatives.\n'], ...
          sprintf(' %.2g', gradient_norms(last) ./ gradient_norms(last - 1) .^ 2));
end

function report_estimates(ex, start, p, H)
  H = (H + H') / 2;
  lambda = sort(eig(H));
  fprintf('\nEigenvalues of the matrix of second derivatives at the estimate:\n');
  fprintf('  %11.5g %11.5g %11.5g %11.5g\n', lambda);
  if lambda(1) <= 0
    fprintf(['Not positive definite (smallest eigenvalue %.3g): the estimate is no strict minimum,\n' ...
             'and standard errors from the inverse are not defined.\n'], lambda(1));
    return
  end
  fprintf('All positive: the matrix is positive definite, the estimate a strict local minimum.\n');
  % The inverse of the matrix of second derivatives of minus the log-likelihood at the estimate
  % estimates the covariance matrix of the maximum-likelihood estimator.
  se = sqrt(diag(inv(H)));
  z = (ex.pval - p) ./ se;
  fprintf('\n%9s %9s %9s %9s %9s %16s\n', 'parameter', 'true', 'start', 'estimate', 'std err', ...
          '(true - est)/se');
  for i = 1:numel(p)
    fprintf('%9s %9.4f %9.4f %9.4f %9.4f %16.2f\n', sprintf('p%d', i), ex.pval(i), start(i), ...
            p(i), se(i), z(i));
  end
  fprintf('%d of the %d true values lie within two standard errors of the estimate.\n', ...
          sum(abs(z) <= 2), numel(p));
  % Minus the log-likelihood is even in each of these parameters: they scale shocks.
  shock_scales = [1:6 11 12 14 15];
  at_zero = shock_scales(abs(p(shock_scales)) < 1e-6);
  if ~isempty(at_zero)
    fprintf(['%s is estimated at zero: it scales a shock, which enters the likelihood through its\n' ...
             'square only, so the estimate switches that shock off; at this edge its standard error\n' ...
             'is only a rough guide.\n'], ...
            strjoin(arrayfun(@(i) sprintf('p%d', i), at_zero, 'UniformOutput', false), ', '));
  end
end

function compare_with_central_differences(ex, p, H, full_seconds)
% A central-difference matrix of n parameters takes 1 + 2n value-only calls for its diagonal and
% four more for each of the n(n-1)/2 pairs: 513 for 16. The demo makes the calls of the diagonal
% and of the pairs with the largest exact entries, times them and scales the time to all 513.
% The step balances truncation error, h^2 times fourth derivatives that are large here (the
% largest second derivative exceeds 1e5), against the rounding noise of the value, some 1e-11
% here (1e-13 of it), which the differences divide by h^2: of the steps from 1e-3 to 3e-6, 1e-5
% comes closest.
  n = numel(p);
  h = 1e-5;
  pairs_compared = n;
  value = @(q) evaluate(ex, q, zeros(0, n));
  E = h * eye(n);
  [rows, cols] = find(triu(true(n), 1));
  [~, order] = sort(abs(H(sub2ind([n n], rows, cols))), 'descend');
  order = order(1:pairs_compared);

  started = tic;
  f0 = value(p);
  differences = zeros(n + pairs_compared, 1);
  for i = 1:n
    fd = (value(p + E(:, i)) - 2 * f0 + value(p - E(:, i))) / h ^ 2;
    differences(i) = fd - H(i, i);
  end
  for k = 1:pairs_compared
    i = rows(order(k));
    j = cols(order(k));
    fd = (value(p + E(:, i) + E(:, j)) - value(p + E(:, i) - E(:, j)) ...
          - value(p - E(:, i) + E(:, j)) + value(p - E(:, i) - E(:, j))) / (4 * h ^ 2);
    differences(n + k) = fd - H(i, j);
  end
  calls = 1 + 2 * n + 4 * pairs_compared;
  seconds_per_call = toc(started) / calls;
  all_calls = 1 + 2 * n + 4 * n * (n - 1) / 2;

  fprintf('\nThe exact matrix against central differences of the value at the estimate (step %g):\n', h);
  fprintf('  one call with the gradient and all %d x %d second derivatives: %6.2f s\n', n, n, ...
          full_seconds);
  fprintf(['  the %d value-only calls of a central-difference matrix:  about %6.2f s, %.0f times as long\n' ...
           '    (%d of them made and timed, %.4f s each: the diagonal and the %d largest pairs)\n'], ...
          all_calls, all_calls * seconds_per_call, all_calls * seconds_per_call / full_seconds, calls, ...
          seconds_per_call, pairs_compared);
  fprintf('  largest difference over those entries / largest entry: %.2g (largest entry %.4g)\n', ...
          max(abs(differences)) / max(abs(H(:))), max(abs(H(:))));
end
