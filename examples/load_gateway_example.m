function ex = load_gateway_example(folder)
% LOAD_GATEWAY_EXAMPLE  The bundled example of the gateway module.
%   ex = load_gateway_example() reads the names of the built-in model, the simulated data and
%   the parameter vector they were simulated at from the folder of this file (or from FOLDER).
%   The name fields hold one name per column, as gateway takes them: the transpose of the usual
%   character matrix with one name per row.
  if nargin < 1
    folder = fileparts(mfilename('fullpath'));
  end
  ex.endog_names = read_names(fullfile(folder, 'endogenous_names.txt'));
  ex.shock_names = read_names(fullfile(folder, 'shock_names.txt'));
  ex.observed_names = read_names(fullfile(folder, 'observed_names.txt'));
  ex.endog = char(ex.endog_names)';
  ex.errlist = char(ex.shock_names)';
  ex.observed = char(ex.observed_names)';
  ex.data = load(fullfile(folder, 'observations.txt'));
  ex.pval = load(fullfile(folder, 'true_parameters.txt'));
  ex.neq = 96;
  ex.nlag = 1;
  ex.nlead = 1;
  ex.npresample = 0;
end

function names = read_names(file)
  names = strsplit(strtrim(fileread(file)));
end
