% phival from the host: results, the lines printed for rejected input (byte for byte, carriage
% return included), and the host errors for wrong argument counts and unusable inputs.

1;  % a script that defines a function

% Prints the failure before raising it, so that it shows whatever the caller does with the error.
function fail(varargin)
  message = sprintf(varargin{:});
  printf('FAILED: %s\n', message);
  error('%s', message);
end

CR = char(13);
prefix = 'The distribution library encountered an error. Status is ';
% Octave shows a module's error text after the module's name.
host_error = @(text) ['phival: ' text CR];

% --- results ---------------------------------------------------------------
phi1 = 0.8413447460685429;        % Phi(1), 50-digit mpmath
z90 = 1.2815515655446004;         % Phi^-1(0.9), 50-digit mpmath
results = {
  'which 1 ignores the p given', phival(1, 0.3, 1.0, 0.0, 1.0), phi1
  'which 1 against erfc',        phival(1, 0.3, 1.0, 0.0, 1.0), 0.5 * erfc(-1 / sqrt(2))
  'which 1.9 truncates to 1',    phival(1.9, 0.3, 1.0, 0.0, 1.0), phi1
  'which 2',                     phival(2, 0.9, 0, 0, 1), z90
  'which 2 with mean and sd',    phival(2, 0.9, 0, 5, 3), 5 + 3 * z90
  'which 3',                     phival(3, 0.9, 0, 0, 1), -z90
  'which 4',                     phival(4, 0.9, 2, 0, 1), 2 / z90
  'which 4 ignores sd = 0',      phival(4, 0.9, 2, 0, 0), 2 / z90
  'first elements only',         phival([2 7], [0.9 0.2; 0 0], [0 9], [0 9], [1 9]), z90
};
for k = 1:rows(results)
  [what, got, want] = results{k, :};
  if ! (isreal(got) && isequal(size(got), [1 1]) && abs(got - want) <= 4 * eps(want))
    fail('%s: got %.17g, want %.17g', what, got, want);
  end
end

% Called without an output, a successful call creates none: nothing is displayed.
shown = evalc('phival(1, 0.3, 1.0, 0.0, 1.0)');
if ! isempty(shown)
  fail('no output requested, yet shown: %s', shown);
end

% --- rejected input: one line in the command window, no output ----------------
zero_text = '  0.000000000000000E+000';
one_text = '   1.00000000000000';
four_text = '   4.00000000000000';
lines = {
  'which 0',         'phival(0, 0.5, 0, 0, 1)',   [blanks(10) '-1'], one_text
  'which -0.5 is 0', 'phival(-0.5, 0.5, 0, 0, 1)', [blanks(10) '-1'], one_text
  'which 5',         'phival(5, 0.5, 0, 0, 1)',   [blanks(10) '-1'], four_text
  'p = 0',           'phival(2, 0, 0, 0, 1)',     [blanks(10) '-2'], zero_text
  'p > 1',           'phival(3, 1.5, 0, 0, 1)',   [blanks(10) '-2'], one_text
  'p = 1, so q = 0', 'phival(2, 1, 0, 0, 1)',     [blanks(10) '-3'], zero_text
  'sd = 0',          'phival(1, 0.5, 0, 0, 0)',   [blanks(10) '-6'], zero_text
  'sd < 0',          'phival(2, 0.5, 0, 0, -1)',  [blanks(10) '-6'], zero_text
};
for k = 1:rows(lines)
  [what, call, status_text, bound_text] = lines{k, :};
  want = [prefix status_text ' and Bound is ' bound_text CR];
  got = evalc(call);
  if ! strcmp(got, want)
    fail('%s: printed [%s] (%s), want [%s]', what, got, num2str(double(got)), want);
  end
end

% With one output requested, a rejected call still creates none: the host finds the output missing.
clear r;
failed = false;
got = evalc('try, r = phival(2, 1, 0, 0, 1); catch, failed = true; end');
if ! (failed && ! exist('r', 'var'))
  fail('a rejected call with one output requested created an output');
end
if ! strcmp(got, [prefix blanks(10) '-3 and Bound is ' zero_text CR])
  fail('rejected call with one output requested printed [%s]', got);
end

% --- host errors ---------------------------------------------------------------
bad_input = 'Input arguments must be real, full, nonempty double arrays';
errors = {
  'four inputs',   'phival(1, 0.5, 0, 0)',              'Not enough input arguments'
  'no inputs',     'phival()',                          'Not enough input arguments'
  'six inputs',    'phival(1, 0.5, 0, 0, 1, 2)',        'Too many input arguments'
  'two outputs',   '[a, b] = phival(1, 0.5, 0, 0, 1);', 'Too many output arguments'
  'empty input',   'phival(1, 0.5, [], 0, 1)',          bad_input
  'complex input', 'phival(1, 0.5, 1 + 2i, 0, 1)',      bad_input
  'sparse input',  'phival(1, 0.5, 0, 0, sparse(1))',   bad_input
  'single input',  'phival(single(1), 0.5, 0, 0, 1)',   bad_input
  'text input',    "phival(1, 0.5, 0, 'a', 1)",         bad_input
  'logical input', 'phival(1, true, 0, 0, 1)',          bad_input
};
for k = 1:rows(errors)
  [what, call, text] = errors{k, :};
  message = '';
  try
    eval(call);
  catch err
    message = err.message;
  end
  if ! strcmp(message, host_error(text))
    fail('%s: error message [%s] (%s), want [%s]', what, message, num2str(double(message)), host_error(text));
  end
end

printf('phival: all checks passed\n');
