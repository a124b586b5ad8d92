% The gateway on the bundled example, end to end: its analytic gradient and second derivatives
% against central differences of its own calls, and its linearity in the seed matrices.
%
% Central differences with step h = 1e-5 on parameters of order one: the truncation error,
% of order h^2, is far below the rounding noise of the values (about 1e-11 on a value near
% 740), which the step turns into about 1e-6 on each difference. So the gradient and the
% products of the second-derivative matrix with a direction are required to agree to 1e-6
% relative to their norms; the full call is run once.
1;

function rel = relative_difference(a, b)
  rel = norm(a(:) - b(:)) / norm(b(:));
end

function main()
  here = fileparts(which('test_gateway_end_to_end'));
  addpath(fullfile(here, '..', '..', 'examples'));
  ex = load_gateway_example();
  f = @(p, s0, s) gateway(p, s0, s, ex.data, ex.endog, ex.observed, ex.errlist, ex.neq, ex.nlag, ...
                          ex.nlead, ex.npresample);
  p = ex.pval;
  none = zeros(0, 16);
  h = 1e-5;
  tolerance = 1e-6;

  tic;
  [l, g, H] = f(p, eye(16), eye(16));
  full_seconds = toc;
  assert(isfinite(l) && l < 1e300, 'no finite likelihood at the true parameters: %g', l);
  tic;
  l0 = f(p, none, none);
  value_seconds = toc;
  assert(abs(l0 - l) <= 1e-12 * abs(l), 'value-only call %.17g, full call %.17g', l0, l);

  % The two direction sets travel separate paths, yet the matrix is symmetric.
  asym = norm(H - H', 'fro') / norm(H, 'fro');
  assert(asym <= 1e-9, 'second derivatives not symmetric: %g', asym);

  % Gradient: central differences of value-only calls.
  gfd = zeros(16, 1);
  for i = 1:16
    e = zeros(16, 1);
    e(i) = h;
    gfd(i) = (f(p + e, none, none) - f(p - e, none, none)) / (2 * h);
  end
  grad_rel = relative_difference(g, gfd);
  assert(grad_rel <= tolerance, 'gradient differs from central differences by %g', grad_rel);

  % Second derivatives: central differences of the derivative along one direction w (seed
  % matrices of one row) give H*w, every row of H at once.
  w = ((-1) .^ (1:16))' .* (0.5 + (1:16)' / 16);
  hw = zeros(16, 1);
  for i = 1:16
    e = zeros(16, 1);
    e(i) = h;
    [~, up] = f(p + e, w', w');
    [~, down] = f(p - e, w', w');
    hw(i) = (up - down) / (2 * h);
  end
  hess_rel = relative_difference(H * w, hw);
  assert(hess_rel <= tolerance, 'H*w differs from central differences by %g', hess_rel);

  % Random seed matrices of k rows: likelgrd = S*g, likelgrdd = S0*H*S'.
  k = 3;
  S0 = sin((1:k)' * (1:16) + 0.3);
  S = cos(2 * (1:k)' * (1:16) - 0.7);
  [lk, gk, Hk] = f(p, S0, S);
  assert(abs(lk - l) <= 1e-12 * abs(l));
  assert(relative_difference(gk, S * g) <= 1e-9, 'likelgrd is not S*g');
  assert(relative_difference(Hk, S0 * H * S') <= 1e-9, 'likelgrdd is not S0*H*S''');

  printf('gateway end to end: full call %.1f s, value-only call %.2f s; symmetry %.2g; ', full_seconds, ...
         value_seconds, asym);
  printf('central differences (h = %g): gradient %.2g, H*w %.2g relative\n', h, grad_rel, hess_rel);
end

% The runner reports only that the script failed: show why first.
try, main(); catch err, fprintf(2, '%s\n', err.message); rethrow(err); end
