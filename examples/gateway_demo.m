% GATEWAY_DEMO  Maximum-likelihood estimation of the built-in model on the bundled example.
%   Calls gateway at a start vector away from the one the data were simulated at, prints minus
%   the log-likelihood, its gradient and the eigenvalues of its matrix of second derivatives,
%   then takes a few Newton steps with a step-halving line search and prints the estimates
%   beside the true values. Needs the gateway module on the path.

ex = load_gateway_example();
minus_loglik = @(p, seeds) gateway(p, seeds, seeds, ex.data, ex.endog, ex.observed, ex.errlist, ...
                                   ex.neq, ex.nlag, ex.nlead, ex.npresample);
value_only = zeros(0, 16);   % no seed directions: the value alone
identity = eye(16);          % all 16 parameter directions: gradient and second derivatives

% The start vector is 5 to 20 per cent off, except for p5 and p6: the data say little about
% these two shock scales (their shocks reach no observed state directly).
start = ex.pval .* [1.15 0.85 1.1 0.9 1 1 0.95 0.9 1.1 0.9 1.2 0.8 0.9 1.15 0.85 0.95]';
max_newton_steps = 4;
max_step = 0.25;
min_curvature = 10;
fprintf('Built-in model: %d equations, %d shocks, %d observed states, %d periods.\n', ex.neq, ...
        numel(ex.shock_names), size(ex.data, 1), size(ex.data, 2));
fprintf(['One evaluation with the gradient and the second derivatives takes a minute or two;\n' ...
         'the demo makes %d of them.\n\n'], max_newton_steps + 1);

p = start;
[f, g, H] = minus_loglik(p, identity);
fprintf('At the start vector:\n  minus the log-likelihood %.6f\n  gradient:\n', f);
fprintf('    %12.5g %12.5g %12.5g %12.5g\n', g);
fprintf('  eigenvalues of the matrix of second derivatives:\n');
fprintf('    %12.5g %12.5g %12.5g %12.5g\n', sort(eig((H + H') / 2)));

fprintf('\n%4s %16s %12s %8s\n', 'step', 'minus loglik', '|gradient|', 'length');
fprintf('%4d %16.6f %12.5g %8s\n', 0, f, norm(g), '');
for it = 1:max_newton_steps
  % Newton direction on the eigenvalues made positive (a descent direction even where the
  % matrix is not positive definite) and at least min_curvature, no longer than max_step:
  % directions the data barely determine have small eigenvalues and would take huge steps.
  [V, D] = eig((H + H') / 2);
  d = max(abs(diag(D)), min_curvature);
  direction = -V * ((V' * g) ./ d);
  direction = direction * min(1, max_step / norm(direction));
  t = 1;
  while true
    trial = p + t * direction;
    f_trial = minus_loglik(trial, value_only);
    if f_trial < f || t < 1 / 1024
      break
    end
    t = t / 2;
  end
  if f_trial >= f
    fprintf('No decrease along the Newton direction; stopping.\n');
    break
  end
  p = trial;
  [f, g, H] = minus_loglik(p, identity);
  fprintf('%4d %16.6f %12.5g %8.4g\n', it, f, norm(g), t);
end

fprintf('\n%10s %12s %12s %12s\n', 'parameter', 'start', 'estimate', 'true');
for i = 1:16
  fprintf('%10s %12.5f %12.5f %12.5f\n', sprintf('p%d', i), start(i), p(i), ex.pval(i));
end
fprintf('\nDistance to the true vector: start %.4f, estimate %.4f\n', norm(start - ex.pval), norm(p - ex.pval));
fprintf(['The maximum-likelihood estimate of one sample of 120 periods differs from the true vector by\n' ...
         'sampling error; the parameters the six observed series determine well come closest.\n']);
