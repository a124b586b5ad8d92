% The gateway's value on the bundled example against a reference computed here in Octave from the
% built-in model's H alone (the builtin_hmat test module): the model solved through the
% generalized Schur form of its first-order pencil, the state-space form taken by the name lists,
% and a plain Kalman filter. The two sides share only H; that they agree shows, too, that the
% module's H is the one the gateway solves.
%
% The reference B satisfies H_lag + H_cur*B + H_lead*B^2 = 0 to about 1e-15 of |H|, and the two
% likelihoods differ by about 1e-13 relative; 1e-9 leaves room for the rounding of either side
% while a fault in the solution, the state-space form or the filter moves the value far more.
1;

% The stable solution x(t) = B*x(t-1) of H_lag*x(t-1) + H_cur*x(t) + H_lead*x(t+1) = 0, with
% the number of stable roots (modulus below uprbnd). With z(t) = [x(t-1); x(t)] the model reads
% E*z(t+1) = A*z(t); H_lead is singular, so E is, and the generalized Schur form takes the
% infinite roots without a shift. B comes from the stable deflating subspace [Z1; Z2]: x(t-1) = Z1*w
% and x(t) = Z2*w give B = Z2/Z1.
function [B, nstable] = reference_solution(H, neq, uprbnd)
  lag = H(:, 1:neq);
  cur = H(:, neq + 1:2 * neq);
  lead = H(:, 2 * neq + 1:3 * neq);
  E = [eye(neq), zeros(neq); zeros(neq), lead];
  A = [zeros(neq), eye(neq); -lag, -cur];
  [AA, BB, Q, Z] = qz(A, E);
  assert(isreal(AA) && isreal(BB), 'the generalized Schur form is not real');
  alpha = abs(diag(AA));
  beta = abs(diag(BB));
  % A pair with alpha = beta = 0 would make the pencil singular: no root, no solution.
  assert(min(alpha + beta) > 1e-8 * norm(A, 1), 'the pencil is singular');
  stable = alpha < uprbnd * beta;
  nstable = sum(stable);
  [~, ~, ~, Z] = ordqz(AA, BB, Q, Z, stable);
  B = Z(neq + 1:end, 1:neq) / Z(1:neq, 1:neq);
end

% Minus the Gaussian log-likelihood of y under s(t) = F*s(t-1) + w(t), Cov w = Qs, y(t) = Zs'*s(t),
% conditioned on period 1 (s(1) = 0, no variance); periods after npresample add their terms.
function l = plain_filter(F, Qs, Zs, y, npresample)
  [nobs, nper] = size(y);
  x = zeros(rows(F), 1);
  P = Qs;
  loglik = 0;
  for t = 2:nper
    Omega = Zs' * P * Zs;
    u = y(:, t) - Zs' * x;
    if t > npresample
      loglik += -nobs / 2 * log(2 * pi) - 0.5 * log(det(Omega)) - 0.5 * u' * (Omega \ u);
    end
    K = P * Zs / Omega;
    x = F * (x + K * u);
    P = F * (P - K * Zs' * P) * F' + Qs;
  end
  l = -loglik;
end

function [l, residual] = reference_likelihood(ex, p)
  neq = ex.neq;
  H = builtin_hmat(p);
  assert(isequal(size(H), [neq, 3 * neq]), 'H is %dx%d', rows(H), columns(H));
  [B, nstable] = reference_solution(H, neq, 1.0000001);
  assert(nstable == neq, 'no unique solution: %d stable roots for %d equations', nstable, neq);
  residual = norm(H(:, 1:neq) + H(:, neq + 1:2 * neq) * B + H(:, 2 * neq + 1:end) * B^2, 1) / norm(H, 1);
  assert(residual <= 1e-12, 'B leaves a residual of %g of |H|', residual);
  % Shocks are the endogenous variables named as such, states all others, both in model order.
  shock = ismember(ex.endog_names, ex.shock_names);
  states = find(~shock);
  shocks = find(shock);
  impact = B(states, shocks);
  [~, row] = ismember(ex.observed_names, ex.endog_names(states));
  Zs = full(sparse(row, 1:numel(row), 1, numel(states), numel(row)));
  l = plain_filter(B(states, states), impact * impact', Zs, ex.data, ex.npresample);
end

function main()
  here = fileparts(which('test_gateway_reference_solution'));
  addpath(fullfile(here, '..', '..', 'examples'));
  ex = load_gateway_example();
  none = zeros(0, 16);
  % The true parameters, and a vector that moves every parameter by 3 to 9 percent.
  vectors = [ex.pval, ex.pval .* (1 + 0.06 * sin(3 * (1:16)' + 1))];
  for k = 1:columns(vectors)
    p = vectors(:, k);
    value = gateway(p, none, none, ex.data, ex.endog, ex.observed, ex.errlist, ex.neq, ex.nlag, ex.nlead, ...
                    ex.npresample);
    [reference, residual] = reference_likelihood(ex, p);
    rel = abs(value - reference) / abs(reference);
    assert(rel <= 1e-9, 'parameter vector %d: gateway %.17g, reference %.17g (%.2g relative)', k, value, ...
           reference, rel);
    printf('\nparameter vector %d: gateway %.15g, reference %.15g, %.2g relative (residual of B %.2g)\n', k, ...
           value, reference, rel, residual);
  end
end

% The runner reports only that the script failed: show why first.
try, main(); catch err, fprintf(2, '%s\n', err.message); rethrow(err); end
